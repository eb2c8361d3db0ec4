import QtQuick
import Vantix.Settings

// Which instrument the tray item shows.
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
}
