import QtQuick
import Vantix.Settings

// A label on the left, its value on the right, and a hairline underneath.
Item {
    id: row
    property string label
    property string value
    property bool selectable: false
    property font valueFont: Qt.font({ pointSize: Theme.headline, weight: Font.DemiBold })
    width: parent ? parent.width : implicitWidth
    implicitHeight: Math.max(labelText.implicitHeight, valueLine.implicitHeight) + 16

    Text {
        id: labelText
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        text: row.label
        color: Theme.primary
        font.pointSize: Theme.headline
        font.weight: Font.DemiBold
    }
    SelectableLine {
        id: valueLine
        objectName: "rowValue"
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        width: Math.min(implicitWidth, row.width - labelText.implicitWidth - 12)
        text: row.value
        font: row.valueFont
        enabled: row.selectable
    }
    Hairline {}
}
