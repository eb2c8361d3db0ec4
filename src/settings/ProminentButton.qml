import QtQuick
import QtQuick.Controls.Basic
import Vantix.Settings

// A filled accent button; `large` gives the taller control size.
Button {
    id: control
    property bool large: false
    implicitHeight: large ? 46 : 30
    leftPadding: large ? 20 : 14
    rightPadding: large ? 20 : 14
    font.pointSize: large ? Theme.body + 2 : Theme.body
    font.weight: Font.DemiBold

    contentItem: Text {
        text: control.text
        font: control.font
        color: control.enabled ? "#ffffff" : Qt.rgba(1, 1, 1, 0.4)
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    background: Rectangle {
        radius: control.large ? 12 : 8
        color: !control.enabled ? Qt.rgba(1, 1, 1, 0.1)
             : control.down ? Qt.darker(Theme.blue, 1.25) : Theme.blue
    }
}
