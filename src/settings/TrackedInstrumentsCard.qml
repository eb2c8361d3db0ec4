import QtQuick
import QtQuick.Controls.Basic
import Vantix.Settings

// One switch per instrument of the catalogue.
SettingsCard {
    id: card
    required property SettingsController controller
    title: "Tracked Instruments"

    Caption {
        objectName: "noInstrumentsText"
        visible: !card.controller.hasCatalogue
        text: card.controller.noInstrumentsText
    }
    Caption {
        objectName: "selectionCaption"
        visible: card.controller.hasCatalogue
        text: card.controller.selectionCaption
    }
    Column {
        width: parent.width
        visible: card.controller.hasCatalogue
        Repeater {
            model: card.controller.instruments
            Item {
                id: row
                required property var modelData
                objectName: "instrumentRow"
                width: parent.width
                implicitHeight: Math.max(labels.implicitHeight, toggle.implicitHeight) + 12

                Column {
                    id: labels
                    anchors.left: parent.left
                    anchors.right: toggle.left
                    anchors.rightMargin: 12
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 2
                    Text {
                        objectName: "instrumentTitle"
                        width: parent.width
                        elide: Text.ElideRight
                        text: row.modelData.title
                        color: Theme.primary
                        font.pointSize: Theme.headline
                        font.weight: Font.DemiBold
                    }
                    Text {
                        objectName: "instrumentCategory"
                        width: parent.width
                        elide: Text.ElideRight
                        text: row.modelData.category
                        color: Theme.secondary
                        font.pointSize: Theme.caption
                    }
                }
                VantixSwitch {
                    id: toggle
                    objectName: "instrumentSwitch"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    checked: row.modelData.selected
                    onToggled: {
                        card.controller.toggleInstrument(row.modelData.id, checked);
                        // The state decides; show what it holds once it has answered.
                        Qt.callLater(() => toggle.checked = Qt.binding(() => row.modelData.selected));
                    }
                }
                Hairline {}
            }
        }
    }
}
