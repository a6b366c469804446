pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Controls.Material.impl
import Kavrel

// The dashboard's card: elevation 2, corner radius 16.
Pane {
    padding: 20
    Material.elevation: 2
    // The shadows name the surface; a card is always drawn, so the background is built at once.
    background: Item { // qmllint disable deferred-property-id
        // Material's three shadows of elevation 2, drawn straight behind the surface. As a
        // layer effect (ElevationEffect) they would render the card twice into offscreen
        // textures of its full size: tens of MB for the open system monitor.
        Repeater {
            model: [
                { offset: 1, blur: 5, spread: 0, alpha: 0.20 },
                { offset: 2, blur: 2, spread: 0, alpha: 0.14 },
                { offset: 3, blur: 1, spread: -2, alpha: 0.12 }
            ]
            BoxShadow {
                required property var modelData
                offsetY: modelData.offset
                blurRadius: modelData.blur
                spreadRadius: modelData.spread
                color: Qt.rgba(0, 0, 0, modelData.alpha)
                source: surface
            }
        }
        Rectangle {
            id: surface
            anchors.fill: parent
            radius: 16
            color: Theme.surface
        }
    }
}
