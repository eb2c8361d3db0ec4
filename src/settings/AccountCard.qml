import QtQuick
import QtQuick.Controls.Basic
import Vantix.Settings

// The account: e-mail, refresh rate, the saved key and the entry of a new one.
SettingsCard {
    id: card
    required property SettingsController controller
    title: "Account"

    SettingsRow {
        objectName: "accountEmailRow"
        visible: card.controller.accountEmail !== ""
        label: "Account Email"
        value: card.controller.accountEmail
        selectable: true
    }
    SettingsRow {
        objectName: "updateRateRow"
        label: "Update Rate"
        value: card.controller.refreshMinutes + " min"
    }
    Column {
        objectName: "savedKeyBlock"
        visible: card.controller.appKey !== ""
        width: parent.width
        spacing: 6
        Text {
            text: "Saved Key"
            color: Theme.secondary
            font.pointSize: Theme.caption
            font.weight: Font.DemiBold
        }
        SelectableLine {
            objectName: "savedKey"
            width: parent.width
            text: card.controller.appKey
            font.family: Theme.monospace
            font.pointSize: Theme.body
        }
    }
    Rectangle {
        width: parent.width
        height: 1
        color: Qt.rgba(1, 1, 1, 0.12)
    }
    Column {
        width: parent.width
        spacing: 8
        Text {
            text: "Paste App Key"
            color: Theme.secondary
            font.pointSize: Theme.caption
            font.weight: Font.DemiBold
        }
        TextField {
            objectName: "appKeyField"
            width: parent.width
            padding: 12
            text: card.controller.appKeyEntry
            onTextEdited: card.controller.appKeyEntry = text
            placeholderText: "VANTIXAPP-XXXXXX-XXXXXX-XXXXXX-XXXXXX"
            placeholderTextColor: Theme.secondary
            color: Theme.primary
            selectByMouse: true
            font.family: Theme.monospace
            font.pointSize: Theme.body
            background: FieldBackground {}
        }
    }
    Row {
        spacing: 12
        ProminentButton {
            objectName: "saveAppKeyButton"
            anchors.verticalCenter: parent.verticalCenter
            text: "Save App Key"
            onClicked: card.controller.saveAppKey()
        }
        LinkButton {
            objectName: "openAccountButton"
            anchors.verticalCenter: parent.verticalCenter
            text: "Open Account & Pricing"
            onClicked: card.controller.openAccountAndPricing()
        }
    }
    Caption {
        objectName: "accountError"
        visible: card.controller.errorText !== ""
        text: card.controller.errorText
    }
}
