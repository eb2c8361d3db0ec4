import QtQuick
import QtQuick.Controls.Basic
import Vantix.Settings

// The installed version and the update check.
SettingsCard {
    id: card
    required property SettingsController controller
    title: "Version & Updates"

    SettingsRow {
        objectName: "installedVersionRow"
        label: "Installed Version"
        value: card.controller.versionDisplay
    }
    ProminentButton {
        objectName: "updateButton"
        text: card.controller.updateButtonTitle
        enabled: card.controller.updateButtonEnabled
        onClicked: card.controller.checkForUpdates()
    }
    Caption {
        objectName: "updateMessage"
        visible: card.controller.hasUpdateMessage
        text: card.controller.updateMessage
    }
    Row {
        objectName: "installingRow"
        visible: card.controller.isInstallingUpdate
        spacing: 8
        BusyIndicator {
            anchors.verticalCenter: parent.verticalCenter
            width: 18
            height: 18
            padding: 0
            running: parent.visible
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: "Installing in the background..."
            color: Theme.secondary
            font.pointSize: Theme.caption
        }
    }
    LinkButton {
        objectName: "downloadButton"
        visible: card.controller.hasDownloadURL
        text: "Download Update"
        onClicked: card.controller.openDownload()
    }
    Caption {
        text: "Automatic update checks run once per day. When VANTIX is installed in Applications, updates install in the background and relaunch the app."
    }
}
