import QtQuick

// Outside text a user may select and copy (a log line): shown as it stands for the reason
// PlainText gives, and read as it stands too.
TextEdit {
    textFormat: TextEdit.PlainText
    readOnly: true
    selectByMouse: true
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
