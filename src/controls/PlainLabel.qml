import QtQuick
import QtQuick.Controls

// A Label (the control's font and colours) that shows its text as it stands, for the
// reason PlainText gives.
Label {
    textFormat: Text.PlainText
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
