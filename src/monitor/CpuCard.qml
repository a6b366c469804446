pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Layouts
import Kavrel

// The CPU card inside the system monitor: usage and temperature tiles, then the top
// processes, the weekly summary, the high-load events and the CPU history.
KCard {
    id: cpu
    required property AdminDashboardState state
    required property metricsView metrics
    objectName: "cpuCard"
    padding: 16

    component Tile: Rectangle {
        id: tile
        property alias glyph: tileIcon.glyph
        property alias label: tileLabel.text
        property alias value: tileValue.text
        property alias bar: tileBar.value
        property color accent
        property color valueColor: accent
        property string readAs
        Accessible.role: Accessible.StaticText
        Accessible.name: readAs + " " + value
        Layout.fillWidth: true
        Layout.preferredWidth: 1
        implicitHeight: tileColumn.implicitHeight + 32
        radius: 12
        border.width: 1
        border.color: accent
        ColumnLayout {
            id: tileColumn
            anchors.fill: parent
            anchors.margins: 16
            spacing: 8
            RowLayout {
                spacing: 8
                Icon { id: tileIcon; color: tile.accent; size: 22 }
                PlainText { id: tileLabel; color: Theme.darkGrey; font.pixelSize: Theme.textSize(14); Accessible.ignored: true }
            }
            PlainText {
                id: tileValue
                objectName: "value"
                font.pixelSize: Theme.textSize(28)
                font.bold: true
                color: tile.valueColor
                Accessible.ignored: true
            }
            LevelBar { id: tileBar; objectName: "bar"; Layout.fillWidth: true; fill: tile.accent }
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 16

        SectionTitle { glyph: Icons.memory; accent: Theme.blue; text: "CPU Monitor"; size: 20 }

        RowLayout {
            Layout.fillWidth: true
            spacing: 16
            Tile {
                objectName: "cpuUsageTile"
                color: Theme.lightBlue
                accent: Theme.blue
                glyph: Icons.speed
                label: "Usage"
                readAs: "CPU usage"
                value: cpu.metrics.cpuUsage
                bar: cpu.metrics.cpuUsageBar
            }
            Tile {
                objectName: "cpuTempTile"
                color: Theme.lightOrange
                accent: Theme.orange
                valueColor: Theme.orangeText
                glyph: Icons.thermostat
                label: "Temperature"
                readAs: "CPU temperature"
                value: cpu.metrics.cpuTemp
                bar: cpu.metrics.cpuTempBar
            }
        }

        Divider {}
        TopProcessesSection { rows: cpu.metrics.processes; Layout.fillWidth: true }
        Divider {}
        WeeklySummarySection {
            summary: cpu.state.weeklySummary
            loaded: cpu.state.hasWeeklySummary
            Layout.fillWidth: true
        }
        Divider {}
        CpuEventsSection { events: cpu.state.cpuEvents; Layout.fillWidth: true }
        Divider {}
        HistorySection {
            objectName: "cpuHistory"
            state: cpu.state
            glyph: Icons.showChart
            title: "Historical Data"
            Layout.fillWidth: true
            CpuHistoryChart { state: cpu.state; Layout.fillWidth: true }
        }
    }
}
