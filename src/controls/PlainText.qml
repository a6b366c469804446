import QtQuick

// The text item every view draws with. Names, statuses, versions and notifications come
// from outside (the Brain API, the release feed) and may hold "<" and "&": a Text left to
// guess its format would draw them as markup and fetch the images they name. Markup is
// set only where the program writes the text itself.
Text {
    textFormat: Text.PlainText
}
