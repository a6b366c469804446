import QtQuick
import QtQuick.Layouts
import QtCharts
import Kavrel

// Qt 6.4's QtCharts type information leaves ValueAxis unresolved, and with it the axes'
// properties and the chart feed's series and axes: qmllint cannot check those here.
// qmllint disable import type property unqualified

// Each interface's traffic now, then the history of all of it together: received in blue,
// sent in purple, on one scale. Shown only while the Brain reports interfaces; the chart
// only while its history holds their totals.
ColumnLayout {
    id: card
    required property AdminDashboardState state
    required property list<figureRow> rows
    objectName: "networkCard"
    visible: rows.length > 0
    spacing: 12

    // The chart takes its series as children: reach them through these.
    property alias receivedSeries: received
    property alias sentSeries: sent

    MachineSection {
        objectName: "network"
        Layout.fillWidth: true
        glyph: Icons.lan
        accent: Theme.blue
        title: "Network"
        rows: card.rows
    }

    HistorySection {
        objectName: "networkHistory"
        visible: card.state.hasNetworkHistory
        state: card.state
        title: "Network History (" + feed.rateUnit + ")"
        Layout.fillWidth: true

        // Which line is which; a reader hears it in the chart's own description.
        RowLayout {
            spacing: 16
            PlainText { text: "● Received"; color: Theme.blueText; font.pixelSize: Theme.textSize(12); Accessible.ignored: true }
            PlainText { text: "● Sent"; color: Theme.purple; font.pixelSize: Theme.textSize(12); Accessible.ignored: true }
        }

        HistoryChart {
            objectName: "networkChart"
            Layout.fillWidth: true
            implicitHeight: Theme.textSize(220)
            Accessible.name: "Network traffic history"
            Accessible.description: feed.summary

            ValueAxis {
                id: samples
                labelsVisible: false
                lineVisible: false
            }
            ValueAxis {
                id: rates
                labelsFont.pixelSize: Theme.textSize(10)
                lineVisible: false
                gridLineColor: Theme.lightGrey
            }
            LineSeries {
                id: received
                axisX: samples
                axisY: rates
                color: Theme.blue
                width: 2
            }
            LineSeries {
                id: sent
                axisX: samples
                axisY: rates
                color: Theme.purple
                width: 2
            }
        }
    }

    HistoryChartFeed {
        id: feed
        dashboard: card.state
        netReceived: received
        netSent: sent
        indexAxis: samples
        valueAxis: rates
    }
}
