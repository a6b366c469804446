import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Controls.Material.impl

// Material's busy spinner, appearing and going at once. The style's own fades in and out
// over 250 ms, and that fade keeps the window drawing frames after every short load even
// while the spinner is hidden: with the metrics and both lists loading on every poll, it
// was most of the idle dashboard's CPU time.
BusyIndicator {
    id: control
    contentItem: BusyIndicatorImpl {
        implicitWidth: control.Material.touchTarget
        implicitHeight: control.Material.touchTarget
        color: control.Material.accentColor
        running: control.running
    }
}
