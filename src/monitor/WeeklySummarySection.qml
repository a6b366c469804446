import QtQuick
import QtQuick.Layouts
import Kavrel

// The week's averages and peaks from the Brain API, and its count of high-load samples.
ColumnLayout {
    id: section
    required property weeklySummaryView summary
    required property bool loaded // false until an answer is at hand
    objectName: "weeklySummary"
    spacing: 12

    component Stat: ColumnLayout {
        property alias value: statValue.text
        property alias label: statLabel.text
        property alias accent: statValue.color
        Accessible.role: Accessible.StaticText
        Accessible.name: label + " " + value
        Layout.fillWidth: true
        Layout.preferredWidth: 1
        spacing: 4
        // (A layout whose children do not fill keeps to its preferred width.)
        PlainText {
            id: statValue
            objectName: "value"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            font.pixelSize: Theme.textSize(20)
            font.bold: true
            Accessible.ignored: true
        }
        PlainText {
            id: statLabel
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            font.pixelSize: Theme.textSize(12)
            color: Theme.muted
            Accessible.ignored: true
        }
    }

    SectionTitle { glyph: Icons.calendarToday; accent: Theme.purple; text: "Weekly Summary" }

    PlainText {
        objectName: "weeklyLoading"
        visible: !section.loaded
        text: "Loading weekly summary..."
        color: Theme.muted
        font.pixelSize: Theme.textSize(14)
    }

    RowLayout {
        objectName: "weeklyStats"
        visible: section.loaded
        Layout.fillWidth: true
        Stat { objectName: "avgCpu"; label: "Avg CPU"; value: section.summary.avgCpu; accent: Theme.blue }
        Stat { objectName: "peakCpu"; label: "Peak CPU"; value: section.summary.peakCpu; accent: Theme.red }
        Stat { objectName: "avgTemp"; label: "Avg Temp"; value: section.summary.avgTemp; accent: Theme.orangeText }
        Stat { objectName: "peakTemp"; label: "Peak Temp"; value: section.summary.peakTemp; accent: Theme.deepOrange }
    }

    Rectangle {
        objectName: "highLoadWarning"
        visible: section.loaded && section.summary.highLoad !== ""
        Layout.fillWidth: true
        implicitHeight: warningRow.implicitHeight + 20
        radius: 8
        color: Theme.lightOrange
        RowLayout {
            id: warningRow
            anchors.fill: parent
            anchors.margins: 10
            spacing: 8
            Icon { glyph: Icons.warningAmber; color: Theme.orange; size: 20 }
            PlainText {
                objectName: "highLoadText"
                Layout.fillWidth: true
                text: section.summary.highLoad
                color: Theme.orangeText
                font.pixelSize: Theme.textSize(14)
                wrapMode: Text.Wrap
            }
        }
    }
}
