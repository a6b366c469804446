pragma Singleton
import QtQuick

// The fixed colours of the system monitor's cards and insight sections (Material
// palette shades); no colour there depends on a value.
QtObject {
    readonly property color blue: "#1E88E5"
    readonly property color lightBlue: "#E3F2FD"
    readonly property color orange: "#FB8C00"
    readonly property color lightOrange: "#FFF3E0"
    readonly property color darkOrange: "#E65100"
    readonly property color deepOrange: "#F4511E"
    readonly property color green: "#43A047"
    readonly property color purple: "#8E24AA"
    readonly property color red: "#E53935"
    readonly property color grey: "#757575"
    readonly property color darkGrey: "#424242"
    readonly property color lightGrey: "#E0E0E0"
}
