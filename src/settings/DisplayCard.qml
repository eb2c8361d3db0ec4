import QtQuick
import Vantix.Settings

// Which instrument the tray item shows, and whether the program starts at login.
SettingsCard {
    id: card
    required property SettingsController controller
    title: "Display"

    SelectorField {
        label: "Headline Symbol"
        PullDownMenu {
            objectName: "headlineMenu"
            title: card.controller.headlineTitle
            model: card.controller.headlineOptions
            onChosen: id => card.controller.selectHeadline(id)
        }
    }
    Caption {
        objectName: "serverInterval"
        text: "Server update interval: " + card.controller.refreshMinutes + " min"
    }
    Item {
        width: parent ? parent.width : implicitWidth
        implicitHeight: Math.max(loginLabel.implicitHeight, loginSwitch.implicitHeight) + 12
        Text {
            id: loginLabel
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            text: "Start at Login"
            color: Theme.primary
            font.pointSize: Theme.headline
            font.weight: Font.DemiBold
        }
        VantixSwitch {
            id: loginSwitch
            objectName: "startAtLoginSwitch"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            checked: card.controller.startsAtLogin
            onToggled: {
                card.controller.setStartsAtLogin(checked);
                // Whether the entry exists decides what the switch shows.
                checked = Qt.binding(() => card.controller.startsAtLogin);
            }
        }
    }
    Caption {
        objectName: "startAtLoginError"
        visible: text !== ""
        text: card.controller.startAtLoginError
    }
}
