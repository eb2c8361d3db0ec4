import QtQuick
import QtQuick.Controls.Basic
import Vantix.Settings

// The settings window's content: one scrolling column of cards, sized by its window.
Item {
    id: root
    required property SettingsController controller

    SettingsBackground {
        anchors.fill: parent
    }

    ScrollView {
        id: scroll
        objectName: "settingsScroll"
        anchors.fill: parent
        contentWidth: availableWidth
        contentHeight: cards.implicitHeight + 56
        ScrollBar.vertical.policy: ScrollBar.AlwaysOn
        ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

        Column {
            id: cards
            width: Math.min(860, scroll.availableWidth - 56)
            x: (scroll.availableWidth - width) / 2
            y: 28
            spacing: 22

            HeroCard {
                objectName: "heroCard"
                width: parent.width
            }
            PriceAlertsCard {
                objectName: "priceAlertsCard"
                width: parent.width
                controller: root.controller
            }
            VersionCard {
                objectName: "versionCard"
                width: parent.width
                controller: root.controller
            }
            AccountCard {
                objectName: "accountCard"
                width: parent.width
                controller: root.controller
            }
            DisplayCard {
                objectName: "displayCard"
                width: parent.width
                controller: root.controller
            }
            TrackedInstrumentsCard {
                objectName: "trackedInstrumentsCard"
                width: parent.width
                controller: root.controller
            }
        }
    }
}
