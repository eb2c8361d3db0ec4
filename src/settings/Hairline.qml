import QtQuick
import Vantix.Settings

// The one-pixel line under rows.
Rectangle {
    anchors.left: parent.left
    anchors.right: parent.right
    anchors.bottom: parent.bottom
    height: 1
    color: Theme.hairline
}
