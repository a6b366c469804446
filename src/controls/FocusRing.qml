import QtQuick
import QtQuick.Templates as T
import Kavrel

// Where the keyboard is: a ring just outside the focused control, in a colour that stands
// out at least 3:1 against the card under it (the contrast test holds it to that).
Rectangle {
    required property T.Control control
    property real cornerRadius: 12
    anchors.fill: parent
    anchors.margins: -3
    radius: cornerRadius + 3
    color: "transparent"
    border.width: 2
    border.color: Theme.focusRing
    visible: control.visualFocus
}
