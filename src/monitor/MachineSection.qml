pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Layouts
import Kavrel

// A titled list of the machine's figures, one row each: what it is, then its figures. Shown
// only while the Brain reports any; a reader reads each row as one item.
ColumnLayout {
    id: section
    required property list<figureRow> rows
    property alias glyph: title.glyph
    property alias accent: title.accent
    property alias title: title.text
    visible: rows.length > 0
    spacing: 8

    SectionTitle { id: title }

    Repeater {
        model: section.rows
        RowLayout {
            id: row
            required property figureRow modelData
            required property int index
            objectName: section.objectName + "Row" + index
            Accessible.role: Accessible.ListItem
            Accessible.name: modelData.name + (modelData.detail ? ", " + modelData.detail : "")
            Layout.fillWidth: true
            spacing: 16
            PlainText {
                objectName: "name"
                text: row.modelData.name
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                wrapMode: Text.Wrap
                font.pixelSize: Theme.textSize(14)
                font.bold: true
                color: Theme.onSurface
                Accessible.ignored: true
            }
            PlainText {
                objectName: "detail"
                text: row.modelData.detail
                Layout.fillWidth: true
                Layout.preferredWidth: 2
                horizontalAlignment: Text.AlignRight
                wrapMode: Text.Wrap
                font.pixelSize: Theme.textSize(14)
                color: Theme.darkGrey
                Accessible.ignored: true
            }
        }
    }
}
