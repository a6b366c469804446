import QtQuick
import Kavrel

// One Material Icons glyph, sized in pixels.
PlainText {
    property alias glyph: icon.text
    property int size: 24
    id: icon
    font.family: Icons.family
    font.pixelSize: size
    Accessible.ignored: true
}
