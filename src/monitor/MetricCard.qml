pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Layouts
import Kavrel

// One metric: icon and label, the value large and bold, and a bar in the accent colour.
// A reader reads it as one text: what it measures, then the value.
Rectangle {
    id: card
    property alias glyph: icon.glyph
    property alias label: labelText.text
    property alias value: valueText.text
    property alias bar: level.value
    property color accent
    property string readAs: label
    property alias detail: detailText.text // a line under the bar, shown when there is one

    Accessible.role: Accessible.StaticText
    Accessible.name: readAs + " " + value + (detail ? ", " + detail : "")

    implicitHeight: column.implicitHeight + 32
    radius: 12
    color: "transparent"
    border.color: Theme.lightGrey
    border.width: 1

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 16
        spacing: 8
        RowLayout {
            spacing: 8
            Icon { id: icon; objectName: "icon"; color: card.accent; size: 22 }
            PlainText {
                id: labelText
                objectName: "label"
                Layout.fillWidth: true
                color: Theme.darkGrey
                font.pixelSize: Theme.textSize(14)
                elide: Text.ElideRight
                Accessible.ignored: true
            }
        }
        PlainText {
            id: valueText
            objectName: "value"
            font.pixelSize: Theme.textSize(24)
            font.bold: true
            color: Theme.onSurface
            Accessible.ignored: true
        }
        LevelBar { id: level; objectName: "bar"; Layout.fillWidth: true; implicitHeight: 6; fill: card.accent }
        PlainText {
            id: detailText
            objectName: "detail"
            visible: text !== ""
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            color: Theme.darkGrey
            font.pixelSize: Theme.textSize(13)
            Accessible.ignored: true
        }
    }
}
