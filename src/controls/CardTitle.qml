import QtQuick
import QtQuick.Layouts
import Kavrel

// An icon in the theme's primary colour and a title.
RowLayout {
    property alias glyph: icon.glyph
    property alias text: label.text
    spacing: 12
    Icon { id: icon; color: Theme.primary; size: 28 }
    PlainText {
        id: label
        Layout.fillWidth: true
        font.pixelSize: Theme.textSize(20)
        font.weight: Font.DemiBold
        color: Theme.onSurface
        wrapMode: Text.Wrap
        Accessible.role: Accessible.Heading
    }
}
