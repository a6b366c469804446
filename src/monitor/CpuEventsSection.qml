pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Layouts
import Kavrel

// The latest high-load periods from the Brain API, one box each.
ColumnLayout {
    id: section
    required property list<cpuEventBox> events
    objectName: "cpuEvents"
    spacing: 8

    SectionTitle { glyph: Icons.warning; accent: Theme.orange; text: "High-Load Events" }

    PlainText {
        objectName: "noEvents"
        visible: section.events.length === 0
        text: "No high-load events in the last 7 days"
        color: Theme.muted
        font.pixelSize: Theme.textSize(14)
    }

    Repeater {
        model: section.events
        Rectangle {
            id: event
            required property cpuEventBox modelData
            required property int index
            objectName: "eventBox" + index
            Accessible.role: Accessible.ListItem
            Accessible.name: modelData.headline + ", " + modelData.peakTemp + ", " + modelData.startTime + ", " + modelData.process
            Layout.fillWidth: true
            implicitHeight: eventColumn.implicitHeight + 20
            radius: 8
            color: Theme.lightOrange
            border.color: Theme.orange
            border.width: 1
            ColumnLayout {
                id: eventColumn
                anchors.fill: parent
                anchors.margins: 10
                spacing: 4
                RowLayout {
                    Layout.fillWidth: true
                    PlainText {
                        objectName: "headline"
                        Accessible.ignored: true
                        Layout.fillWidth: true
                        text: event.modelData.headline
                        font.pixelSize: Theme.textSize(14)
                        font.bold: true
                        color: Theme.onSurface
                    }
                    PlainText {
                        objectName: "peakTemp"
                        Accessible.ignored: true
                        text: event.modelData.peakTemp
                        font.pixelSize: Theme.textSize(14)
                        color: Theme.darkGrey
                    }
                }
                PlainText {
                    objectName: "startTime"
                    Accessible.ignored: true
                    text: event.modelData.startTime
                    font.pixelSize: Theme.textSize(12)
                    color: Theme.darkGrey // muted reads too faintly on the orange box
                }
                PlainText {
                    objectName: "process"
                    Accessible.ignored: true
                    text: event.modelData.process
                    font.pixelSize: Theme.textSize(12)
                    font.italic: true
                    color: Theme.onSurface
                }
            }
        }
    }
}
