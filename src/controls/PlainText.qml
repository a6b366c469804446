import QtQuick

// The text item every view draws with. Names, statuses, versions and notifications come
// from outside (the Brain API, the release feed) and may hold "<" and "&": a Text left to
// guess its format would draw them as markup and fetch the images they name. Markup is
// set only where the program writes the text itself.
// A reader reads it as it stands too; a view that reads a group of texts as one node
// (a metric, a list row) names that node and leaves these out.
Text {
    textFormat: Text.PlainText
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
