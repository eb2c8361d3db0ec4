import QtQuick

// The well behind entry fields and menu faces.
Rectangle {
    radius: 14
    color: Qt.rgba(0, 0, 0, 0.2)
    border.width: 1
    border.color: Qt.rgba(1, 1, 1, 0.08)
}
