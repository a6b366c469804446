import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kavrel

// A history section: its title and the range selector, then a spinner while the history
// loads, its charts when there are samples, or a note that there are none.
ColumnLayout {
    id: section
    required property AdminDashboardState state
    property alias title: heading.text
    property string glyph: ""
    default property alias charts: chartColumn.data
    spacing: 12

    RowLayout {
        Layout.fillWidth: true
        spacing: 8
        Icon {
            visible: section.glyph !== ""
            glyph: section.glyph
            color: Theme.blue
            size: 22
        }
        PlainText {
            id: heading
            objectName: "historyTitle"
            Layout.fillWidth: true
            font.pixelSize: Theme.textSize(16)
            font.bold: true
            color: Theme.onSurface
            elide: Text.ElideRight
            Accessible.role: Accessible.Heading
        }
        RangeSelector {
            objectName: "rangeSelector"
            state: section.state
        }
    }

    Spinner {
        objectName: "historySpinner"
        visible: section.state.isLoadingHistory
        running: visible
        Layout.alignment: Qt.AlignHCenter
        Accessible.name: "Loading history"
    }

    ColumnLayout {
        id: chartColumn
        objectName: "historyCharts"
        visible: !section.state.isLoadingHistory && section.state.hasHistory
        Layout.fillWidth: true
        spacing: 12
    }

    PlainText {
        objectName: "noHistory"
        visible: !section.state.isLoadingHistory && !section.state.hasHistory
        Layout.alignment: Qt.AlignHCenter
        text: "No historical chart data available"
        color: Theme.muted
        font.pixelSize: Theme.textSize(14)
    }
}
