pragma ComponentBehavior: Bound

import QtQuick
import Kavrel

// A rounded surface with Material's shadows of its elevation: 2 for cards, 24 for dialogs.
// Each shadow is what a CSS box-shadow draws: the outline grown by `spread`, moved down by
// `offset` and blurred by `blur`. They are small images stretched behind the surface (see
// SoftShadow), not a layer effect: the software renderer draws no shader effects, and a
// layer would render the surface again into a texture of its full size.
Rectangle {
    id: surface
    property int elevation: 2

    Repeater {
        model: surface.elevation >= 24 ? [
            { offset: 11, blur: 15, spread: -7, alpha: 0.20 },
            { offset: 24, blur: 38, spread: 3, alpha: 0.14 },
            { offset: 9, blur: 46, spread: 8, alpha: 0.12 }
        ] : [
            { offset: 1, blur: 5, spread: 0, alpha: 0.20 },
            { offset: 2, blur: 2, spread: 0, alpha: 0.14 },
            { offset: 3, blur: 1, spread: -2, alpha: 0.12 }
        ]
        SoftShadow {
            id: shadow
            required property var modelData
            readonly property real grow: modelData.spread + shadow.reach

            radius: Math.max(0, surface.radius + modelData.spread)
            blur: modelData.blur
            alpha: modelData.alpha
            z: -1 // behind the surface
            x: -shadow.grow
            y: modelData.offset - shadow.grow
            width: surface.width + 2 * shadow.grow
            height: surface.height + 2 * shadow.grow
        }
    }
}
