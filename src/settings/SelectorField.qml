import QtQuick
import Vantix.Settings

// A caption over a full-width control, with a hairline underneath.
Item {
    id: field
    property string label
    default property alias content: holder.data
    width: parent ? parent.width : implicitWidth
    implicitHeight: column.implicitHeight + 16

    Column {
        id: column
        y: 8
        width: parent.width
        spacing: 8
        Text {
            text: field.label
            color: Theme.secondary
            font.pointSize: Theme.caption
            font.weight: Font.DemiBold
        }
        Item {
            id: holder
            width: parent.width
            implicitHeight: childrenRect.height
        }
    }
    Hairline {}
}
