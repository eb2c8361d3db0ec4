import QtQuick
import QtQuick.Controls.Basic
import Vantix.Settings

// One standing alert: its instrument, what it waits for, and a remove button.
Item {
    id: chip
    property var alert
    signal remove()
    implicitHeight: row.implicitHeight + 24

    Rectangle {
        anchors.fill: parent
        radius: 14
        color: Qt.rgba(1, 1, 1, 0.05)
    }
    Row {
        id: row
        x: 12
        y: 12
        width: chip.width - 24
        spacing: 12
        Text {
            objectName: "alertIcon"
            width: 28
            anchors.verticalCenter: parent.verticalCenter
            horizontalAlignment: Text.AlignHCenter
            text: chip.alert.icon
            color: Theme.primary
            font.pointSize: Theme.title2
        }
        Column {
            anchors.verticalCenter: parent.verticalCenter
            width: row.width - 28 - badge.width - removeButton.width - 3 * row.spacing
            spacing: 2
            Text {
                objectName: "alertLine"
                width: parent.width
                elide: Text.ElideRight
                text: chip.alert.line
                color: Theme.primary
                font.pointSize: Theme.headline
                font.weight: Font.DemiBold
            }
            Text {
                objectName: "alertName"
                visible: chip.alert.known
                width: parent.width
                elide: Text.ElideRight
                text: chip.alert.name
                color: Theme.secondary
                font.pointSize: Theme.caption
            }
        }
        Rectangle {
            id: badge
            anchors.verticalCenter: parent.verticalCenter
            width: badgeText.implicitWidth + 20
            height: 26
            radius: height / 2
            color: Theme.greenWash
            Text {
                id: badgeText
                anchors.centerIn: parent
                text: "Active"
                color: Theme.green
                font.pointSize: Theme.caption
                font.bold: true
            }
        }
        AbstractButton {
            id: removeButton
            objectName: "removeAlertButton"
            anchors.verticalCenter: parent.verticalCenter
            width: 22
            height: 22
            onClicked: chip.remove()
            contentItem: SymbolIcon {
                name: "trash"
                color: removeButton.down ? Theme.primary : Theme.secondary
                lineWidth: 1.6
            }
            background: null
        }
    }
}
