pragma Singleton
import QtQuick

// Colours and text styles of the settings window. Text sizes are points.
QtObject {
    readonly property color primary: "#ffffff"
    readonly property color secondary: Qt.rgba(0.92, 0.92, 0.96, 0.6)
    readonly property color blue: Qt.rgba(0.04, 0.52, 1.0, 1.0)
    readonly property color green: Qt.rgba(0.19, 0.82, 0.35, 1.0)
    readonly property color blueWash: Qt.rgba(0.04, 0.52, 1.0, 0.08)
    readonly property color greenWash: Qt.rgba(0.19, 0.82, 0.35, 0.12)
    readonly property color hairline: Qt.rgba(1, 1, 1, 0.08)
    readonly property color cardBorder: Qt.rgba(1, 1, 1, 0.08)
    // The translucent material behind cards.
    readonly property color material: Qt.rgba(0.17, 0.20, 0.21, 0.62)

    readonly property real largeTitle: 26
    readonly property real title2: 17
    readonly property real headline: 13
    readonly property real body: 13
    readonly property real callout: 12
    readonly property real caption: 10
    readonly property string monospace: "monospace"
}
