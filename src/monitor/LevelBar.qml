import QtQuick
import Kavrel

// A thin rounded bar filled to `value` (0 to 1) on a light grey track.
Rectangle {
    property real value
    property color fill
    implicitHeight: 8
    radius: height / 2
    color: Theme.lightGrey
    Rectangle {
        width: parent.width * Math.min(Math.max(parent.value, 0), 1)
        height: parent.height
        radius: parent.radius
        color: parent.fill
    }
}
