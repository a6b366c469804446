import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Controls.Material.impl
import Kavrel

// The dashboard's card: elevation 2, corner radius 16.
Pane {
    padding: 20
    Material.elevation: 2
    background: Rectangle {
        radius: 16
        color: Theme.surface
        layer.enabled: true
        layer.effect: ElevationEffect { elevation: 2 }
    }
}
