import QtQuick
import QtQuick.Controls.Basic
import Vantix.Settings

// Creating and removing price alerts.
Item {
    id: card
    required property SettingsController controller
    implicitHeight: (controller.hasCatalogue ? form.implicitHeight : empty.implicitHeight) + 36

    DiagonalGradient {
        anchors.fill: parent
        radius: 18
        startColor: Qt.rgba(1, 1, 1, 0.065)
        endColor: Theme.blueWash
    }

    component Header: Column {
        width: parent ? parent.width : implicitWidth
        spacing: 4
        Text {
            objectName: "cardTitle"
            text: "Price Alerts"
            color: Theme.primary
            font.pointSize: Theme.title2
            font.bold: true
        }
        Caption {
            text: "Pick an instrument, choose the trigger, and let VANTIX watch the line."
        }
    }

    Column {
        id: empty
        x: 18
        y: 18
        width: card.width - 36
        spacing: 12
        visible: !card.controller.hasCatalogue
        Header {}
        Text {
            objectName: "alertsNeedCatalogue"
            width: parent.width
            wrapMode: Text.Wrap
            text: "Load your account before adding price alerts."
            color: Theme.secondary
            font.pointSize: Theme.callout
        }
    }

    Column {
        id: form
        x: 18
        y: 18
        width: card.width - 36
        spacing: 16
        visible: card.controller.hasCatalogue
        Header {}
        SelectorField {
            label: "Instrument"
            PullDownMenu {
                objectName: "alertInstrumentMenu"
                title: card.controller.alertInstrumentTitle
                model: card.controller.alertInstruments
                onChosen: id => card.controller.alertInstrumentID = id
            }
        }
        SelectorField {
            label: "Trigger"
            PullDownMenu {
                objectName: "alertDirectionMenu"
                title: card.controller.alertDirectionTitle
                model: [{ id: "above", title: "Above" }, { id: "below", title: "Below" }]
                onChosen: id => card.controller.alertDirection = id
            }
        }
        Column {
            width: parent.width
            spacing: 8
            Text {
                text: "Target price"
                color: Theme.secondary
                font.pointSize: Theme.caption
                font.weight: Font.DemiBold
            }
            Row {
                width: parent.width
                spacing: 12
                TextField {
                    id: target
                    objectName: "alertTargetField"
                    width: parent.width - addButton.width - parent.spacing
                    height: 46
                    anchors.verticalCenter: parent.verticalCenter
                    leftPadding: 14
                    rightPadding: 14
                    text: card.controller.alertTargetPrice
                    onTextEdited: card.controller.alertTargetPrice = text
                    placeholderText: "$110.00"
                    placeholderTextColor: Theme.secondary
                    color: Theme.primary
                    selectByMouse: true
                    font.family: Theme.monospace
                    font.pointSize: Theme.title2
                    font.bold: true
                    background: FieldBackground {}
                }
                ProminentButton {
                    id: addButton
                    objectName: "addAlertButton"
                    anchors.verticalCenter: parent.verticalCenter
                    large: true
                    text: "Add Alert"
                    onClicked: card.controller.addPriceAlert()
                }
            }
        }
        Caption {
            objectName: "alertsHint"
            visible: card.controller.priceAlerts.length === 0
            text: "Alerts fire when an updated price crosses the target."
        }
        Column {
            width: parent.width
            spacing: 10
            visible: card.controller.priceAlerts.length > 0
            Repeater {
                model: card.controller.priceAlerts
                AlertChip {
                    required property var modelData
                    objectName: "alertChip"
                    width: parent.width
                    alert: modelData
                    onRemove: card.controller.removePriceAlert(modelData.id)
                }
            }
        }
    }
}
