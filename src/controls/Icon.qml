import QtQuick
import Kavrel

// One Material Icons glyph, sized in pixels at the usual text size: it grows with the
// text it stands beside.
PlainText {
    property alias glyph: icon.text
    property int size: 24
    id: icon
    font.family: Icons.family
    font.pixelSize: Theme.textSize(size)
    Accessible.ignored: true
}
