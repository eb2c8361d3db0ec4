import QtQuick
import QtQuick.Controls.Basic
import Vantix.Settings

// A button that looks like a link.
Button {
    id: control
    padding: 0
    font.pointSize: Theme.body
    hoverEnabled: true

    contentItem: Text {
        text: control.text
        font.pointSize: control.font.pointSize
        font.underline: control.hovered
        color: control.down ? Qt.darker(Theme.blue, 1.3) : Qt.lighter(Theme.blue, 1.2)
    }
    background: null
}
