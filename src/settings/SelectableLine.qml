import QtQuick
import Vantix.Settings

// One line of text, cut in the middle when it does not fit, that can be selected for copying:
// clicking it swaps the cut text for the full, selectable one.
Item {
    id: line
    property string text
    property color color: Theme.secondary
    property font font
    implicitWidth: shown.implicitWidth
    implicitHeight: shown.implicitHeight

    Text {
        id: shown
        width: parent.width
        text: line.text
        color: line.color
        font: line.font
        elide: Text.ElideMiddle
        visible: !input.activeFocus
    }
    TextInput {
        id: input
        width: parent.width
        text: line.text
        color: line.color
        font: line.font
        readOnly: true
        selectByMouse: true
        clip: true
        opacity: activeFocus ? 1 : 0
    }
}
