import QtQuick
import Vantix.Settings

// The header: the brand mark and the product's name.
Item {
    id: hero
    implicitHeight: row.implicitHeight + 44

    Rectangle {
        anchors.fill: parent
        radius: 24
        color: Theme.material
        border.width: 1
        border.color: Theme.cardBorder
    }
    Row {
        id: row
        x: 22
        y: 22
        spacing: 18
        BrandGlyph {
            objectName: "brandGlyph"
            width: 64
            height: 64
            anchors.verticalCenter: parent.verticalCenter
        }
        Column {
            anchors.verticalCenter: parent.verticalCenter
            spacing: 6
            Text {
                objectName: "heroTitle"
                text: "VANTIX.app"
                color: Theme.primary
                font.pointSize: Theme.largeTitle
                font.weight: Font.Black
            }
        }
    }
}
