import QtQuick
import Vantix.Settings

// A titled card: the title, then each element of the content as its own part, 14 apart.
Item {
    id: card
    property string title
    default property alias content: body.data
    implicitHeight: layout.implicitHeight + 40

    Rectangle {
        anchors.fill: parent
        radius: 24
        color: Theme.material
        border.width: 1
        border.color: Theme.cardBorder
    }
    Column {
        id: layout
        x: 20
        y: 20
        width: card.width - 40
        spacing: 14
        Text {
            objectName: "cardTitle"
            text: card.title
            color: Theme.primary
            font.pointSize: Theme.title2
            font.bold: true
        }
        Column {
            id: body
            width: parent.width
            spacing: 14
        }
    }
}
