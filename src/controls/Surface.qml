pragma ComponentBehavior: Bound

import QtQuick

// A rounded surface with Material's shadows of its elevation: 2 for cards, 24 for dialogs.
// Each shadow is what a CSS box-shadow draws: the outline grown by `spread`, moved down by
// `offset` and blurred by `blur`. They are small images stretched behind the surface (see
// ShadowImages), not a layer effect: the software renderer draws no shader effects, and a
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
        BorderImage {
            required property var modelData
            // How far the blur reaches past the outline, and the image's border: the blur on
            // both sides of the edge with the corner between them.
            readonly property int reach: Math.ceil(modelData.blur)
            readonly property real corner: Math.max(0, surface.radius + modelData.spread)
            readonly property int edge: 2 * reach + Math.ceil(corner)
            readonly property real grow: modelData.spread + reach

            z: -1 // behind the surface
            x: -grow
            y: modelData.offset - grow
            width: surface.width + 2 * grow
            height: surface.height + 2 * grow
            border { left: edge; right: edge; top: edge; bottom: edge }
            source: "image://shadow/%1/%2/%3/%4/%5".arg(2 * edge + 1).arg(reach).arg(corner)
                                                   .arg(modelData.blur).arg(modelData.alpha)
        }
    }
}
