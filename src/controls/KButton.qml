import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kavrel

// Filled, outlined or text button with an optional icon glyph and busy spinner.
// Filled buttons are at least 200 x 56 with a 16 px / 600 label and radius 12.
Pressable {
    id: control

    property string kind: "filled"   // "filled", "outlined" or "text"
    property color accent: Theme.primary
    property string glyph: ""
    property bool busy: false

    readonly property bool filled: kind === "filled"
    // A busy filled button is disabled but keeps its colour, so that its white spinner
    // and label stay readable.
    readonly property bool coloured: enabled || busy
    readonly property color labelColor: !coloured ? Qt.rgba(0, 0, 0, 0.38)
                                       : filled ? "white" : accent

    implicitWidth: Math.max(filled ? 200 : 64, implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(filled ? 56 : 44, implicitContentHeight + topPadding + bottomPadding)
    padding: 12
    horizontalPadding: 20
    font.pixelSize: Theme.textSize(filled ? 16 : 14)
    font.weight: filled ? 600 : Font.Medium
    font.capitalization: Font.MixedCase

    contentItem: RowLayout {
        spacing: 8
        Item { Layout.fillWidth: true }
        Spinner {
            objectName: "buttonSpinner"
            visible: control.busy
            running: control.busy && control.visible
            Layout.preferredWidth: Theme.textSize(20)
            Layout.preferredHeight: Theme.textSize(20)
            padding: 0
            Material.accent: control.labelColor
        }
        Icon {
            visible: control.glyph !== "" && !control.busy
            glyph: control.glyph
            color: control.labelColor
            size: 20
        }
        PlainText {
            text: control.text
            font: control.font
            color: control.labelColor
            Accessible.ignored: true // the button's own name
        }
        Item { Layout.fillWidth: true }
    }

    background: Rectangle {
        radius: 12
        color: !control.filled ? "transparent"
               : control.coloured ? control.accent : Qt.rgba(0, 0, 0, 0.12)
        border.width: control.kind === "outlined" ? 1 : 0
        border.color: control.coloured ? control.accent : Qt.rgba(0, 0, 0, 0.12)

        FocusRing { control: control }
        Rectangle {
            // Hover, press and focus as a state layer over the button: a flat overlay, which
            // every renderer draws (Material's ripple is left out by the software one).
            anchors.fill: parent
            radius: 12
            color: control.filled ? Qt.rgba(1, 1, 1, control.down ? 0.3 : 0.2)
                                  : Qt.rgba(0, 0, 0, control.down ? 0.12 : 0.08)
            visible: control.down || control.visualFocus || control.hovered
        }
    }
}
