import QtQuick
import QtQuick.Controls.Basic
import Vantix.Settings

// A pull-down menu: its face shows `title`; its items are `model` ({id, title} each) in order,
// and choosing one emits `chosen` with its id.
AbstractButton {
    id: control
    property string title
    property var model: []
    signal chosen(string id)

    width: parent ? parent.width : implicitWidth
    implicitHeight: Math.max(46, face.implicitHeight)
    onClicked: menu.popup(control, 0, control.height)

    contentItem: Item {
        id: face
        implicitHeight: titleText.implicitHeight + 20
        FieldBackground { anchors.fill: parent }
        Text {
            id: titleText
            objectName: "menuFace"
            anchors.left: parent.left
            anchors.leftMargin: 14
            anchors.right: chevrons.left
            anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            text: control.title
            color: Theme.primary
            font.pointSize: Theme.headline
            font.weight: Font.DemiBold
            elide: Text.ElideMiddle
        }
        SymbolIcon {
            id: chevrons
            anchors.right: parent.right
            anchors.rightMargin: 14
            anchors.verticalCenter: parent.verticalCenter
            name: "chevron.up.chevron.down"
            color: Theme.secondary
            width: 9
            height: 14
            lineWidth: 2
        }
    }
    background: null

    Menu {
        id: menu
        objectName: "menu"
        width: control.width
        Repeater {
            model: control.model
            MenuItem {
                required property var modelData
                objectName: "menuItem"
                text: modelData.title
                onTriggered: control.chosen(modelData.id)
            }
        }
    }
}
