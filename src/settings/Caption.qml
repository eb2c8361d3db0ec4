import QtQuick
import Vantix.Settings

// Caption-sized secondary text that wraps within its width.
Text {
    width: parent ? parent.width : implicitWidth
    wrapMode: Text.Wrap
    color: Theme.secondary
    font.pointSize: Theme.caption
}
