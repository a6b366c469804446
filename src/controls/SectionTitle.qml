import QtQuick
import QtQuick.Layouts
import Kavrel

// An icon in its accent colour and a bold title.
RowLayout {
    property alias glyph: icon.glyph
    property alias accent: icon.color
    property alias text: label.text
    property int size: 16
    spacing: 8
    Icon { id: icon; size: 22 }
    PlainText {
        id: label
        Layout.fillWidth: true
        font.pixelSize: Theme.textSize(parent.size)
        font.bold: true
        color: Theme.onSurface
        wrapMode: Text.Wrap
        Accessible.role: Accessible.Heading
    }
}
