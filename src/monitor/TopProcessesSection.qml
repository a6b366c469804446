pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Layouts
import Kavrel

// The first processes of the snapshot, as received: name, CPU and memory.
ColumnLayout {
    id: section
    required property list<processRow> rows
    objectName: "topProcesses"
    spacing: 8

    SectionTitle { glyph: Icons.memory; accent: Theme.blue; text: "Top CPU Processes" }

    PlainText {
        objectName: "noProcesses"
        visible: section.rows.length === 0
        text: "No process data available"
        color: Theme.muted
        font.pixelSize: Theme.textSize(14)
    }

    Repeater {
        model: section.rows
        RowLayout {
            id: process
            required property processRow modelData
            required property int index
            objectName: "processRow" + index
            Accessible.role: Accessible.ListItem
            Accessible.name: modelData.name + ", CPU " + modelData.cpu + ", memory " + modelData.memory
            Layout.fillWidth: true
            spacing: 0
            PlainText {
                objectName: "name"
                text: process.modelData.name
                Layout.fillWidth: true
                Layout.preferredWidth: 3
                elide: Text.ElideRight
                font.pixelSize: Theme.textSize(14)
                color: Theme.onSurface
                Accessible.ignored: true
            }
            PlainText {
                objectName: "cpu"
                text: process.modelData.cpu
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                horizontalAlignment: Text.AlignRight
                font.pixelSize: Theme.textSize(14)
                font.bold: true
                color: Theme.blueText
                Accessible.ignored: true
            }
            Item { Layout.preferredWidth: 16 }
            PlainText {
                objectName: "memory"
                text: process.modelData.memory
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                horizontalAlignment: Text.AlignRight
                font.pixelSize: Theme.textSize(12)
                color: Theme.muted
                Accessible.ignored: true
            }
        }
    }
}
