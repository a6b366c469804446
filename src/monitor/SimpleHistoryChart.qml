import QtQuick
import QtQuick.Layouts
import QtCharts
import Kavrel

// Qt 6.4's QtCharts type information leaves ValueAxis unresolved, and with it the axes'
// properties and the chart feed's series and axes: qmllint cannot check those here.
// qmllint disable import type property unqualified

// One history chart card: RAM usage in green or the GPU temperature in orange.
Rectangle {
    id: card
    required property AdminDashboardState state
    enum Quantity { RamUsage, GpuTemperature }
    required property int quantity // a SimpleHistoryChart.Quantity
    required property string title
    readonly property bool ram: quantity === SimpleHistoryChart.RamUsage

    property alias series: line
    property alias valueAxis: values

    implicitHeight: Theme.textSize(state.hasHistory ? 250 : 200)
    radius: 12
    color: "transparent"
    border.color: Theme.lightGrey

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 12
        spacing: 4

        PlainText {
            objectName: "chartTitle"
            text: card.title
            font.pixelSize: Theme.textSize(14)
            font.bold: true
            color: Theme.onSurface
            Accessible.ignored: true // the chart's own name says it
        }

        HistoryChart {
            objectName: "chart"
            visible: card.state.hasHistory
            Accessible.name: card.ram ? "RAM usage history" : "GPU temperature history"
            Accessible.description: feed.summary
            Layout.fillWidth: true
            Layout.fillHeight: true

            ValueAxis {
                id: samples
                labelsVisible: false
                lineVisible: false
            }
            ValueAxis {
                id: values
                labelsFont.pixelSize: Theme.textSize(10)
                lineVisible: false
            }
            LineSeries {
                id: line
                axisX: samples
                axisY: values
                color: card.ram ? Theme.green : Theme.orange
                width: 2
            }
        }

        PlainText {
            objectName: "chartLoading"
            visible: !card.state.hasHistory
            Layout.fillWidth: true
            Layout.fillHeight: true
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            text: "Loading metrics history..."
            color: Theme.muted
        }
    }

    HistoryChartFeed {
        id: feed
        dashboard: card.state
        ramUsage: card.ram ? line : null
        gpuTemperature: card.ram ? null : line
        indexAxis: samples
        valueAxis: values
    }
}
