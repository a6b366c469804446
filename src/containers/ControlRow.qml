pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kavrel

// One container or service: a status icon, the bold title and lines under it, then
// either a small spinner while its action runs or its action buttons.
Rectangle {
    id: row

    property bool ok: false      // running or active
    property string title
    property var lines: []       // [{ text, tone }], tone: "plain", "muted" or "status"
    property bool busy: false
    property var actions: []     // some of startAction, stopAction, restartAction, logsAction
    signal activated(int action) // a RowAction

    // name: the button's objectName before "Button"; readAs: what a reader calls the
    // button, with the row's title for %1, since a list holds one "Stop" per row
    readonly property var startAction: ({ action: RowAction.Start, name: "start", text: "Start", readAs: "Start %1", glyph: Icons.playArrow, color: Theme.success })
    readonly property var stopAction: ({ action: RowAction.Stop, name: "stop", text: "Stop", readAs: "Stop %1", glyph: Icons.stop, color: Theme.error })
    readonly property var restartAction: ({ action: RowAction.Restart, name: "restart", text: "Restart", readAs: "Restart %1", glyph: Icons.refresh, color: Theme.warning })
    readonly property var logsAction: ({ action: RowAction.Logs, name: "logs", text: "Logs", readAs: "Logs of %1", glyph: Icons.description, color: Theme.info })

    // A reader reads the row as one item: its title, whether it runs, then its lines.
    Accessible.role: Accessible.ListItem
    Accessible.name: title + (ok ? ", running" : ", stopped") + lines.map(line => ", " + line.text).join("")

    Layout.fillWidth: true
    implicitHeight: content.implicitHeight + 24
    radius: 12
    color: Qt.rgba(0, 0, 0, 0.03)
    border.color: Qt.rgba(0, 0, 0, 0.08)

    RowLayout {
        id: content
        anchors.fill: parent
        anchors.margins: 12
        spacing: 12

        Icon {
            objectName: "rowIcon"
            glyph: row.ok ? Icons.checkCircle : Icons.cancel
            color: row.ok ? Theme.success : Theme.muted
            size: 28
            Layout.alignment: Qt.AlignTop
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            PlainText {
                objectName: "rowTitle"
                text: row.title
                font.pixelSize: Theme.textSize(16)
                font.bold: true
                color: Theme.onSurface
                wrapMode: Text.Wrap
                Layout.fillWidth: true
                Accessible.ignored: true
            }
            Repeater {
                model: row.lines
                PlainText {
                    required property var modelData
                    required property int index
                    objectName: "rowLine" + index
                    text: modelData.text
                    font.pixelSize: Theme.textSize(modelData.tone === "plain" ? 14 : 12)
                    color: modelData.tone === "plain" ? Theme.onSurface
                           : modelData.tone === "status" && row.ok ? Theme.success : Theme.muted
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                    Accessible.ignored: true
                }
            }
        }

        Spinner {
            objectName: "rowSpinner"
            visible: row.busy
            running: row.busy && visible
            implicitWidth: Theme.textSize(28)
            implicitHeight: Theme.textSize(28)
            padding: 0
            Accessible.name: "Working on " + row.title
        }

        Repeater {
            model: row.busy ? [] : row.actions
            KButton {
                required property var modelData
                objectName: modelData.name + "Button"
                kind: "text"
                text: modelData.text
                glyph: modelData.glyph
                accent: modelData.color
                Accessible.name: modelData.readAs.arg(row.title)
                onClicked: row.activated(modelData.action)
            }
        }
    }
}
