import QtQuick
import QtCharts
import Kavrel

// Qt 6.4's QtCharts type information leaves ValueAxis unresolved, and with it the axes'
// properties and the chart feed's series and axes: qmllint cannot check those here.
// qmllint disable import type property unqualified

// CPU usage (blue) and temperature (red) over the sample index, on one shared scale
// labelled on both sides.
HistoryChart {
    id: chart
    required property AdminDashboardState state
    objectName: "cpuChart"
    implicitHeight: Theme.textSize(300)
    Accessible.name: "CPU usage and temperature history"
    Accessible.description: feed.summary

    // The chart takes its series and axes as children: reach them through these.
    property alias usageSeries: usage
    property alias temperatureSeries: temperature
    property alias indexAxis: samples
    property alias leftAxis: percent
    property alias rightAxis: celsius

    ValueAxis {
        id: samples
        tickType: ValueAxis.TicksDynamic
        tickAnchor: 0
        tickInterval: feed.indexTickInterval
        labelFormat: "%d"
        labelsFont.pixelSize: Theme.textSize(10)
        lineVisible: false
        gridLineColor: Theme.lightGrey
    }
    ValueAxis {
        id: percent
        titleText: "<font color=\"" + Theme.blueText + "\">CPU %</font>"
        titleFont.pixelSize: Theme.textSize(12)
        labelFormat: "%d"
        labelsFont.pixelSize: Theme.textSize(10)
        lineVisible: false
        gridLineColor: Theme.lightGrey
    }
    ValueAxis {
        id: celsius
        titleText: "<font color=\"" + Theme.redText + "\">Temp °C</font>"
        titleFont.pixelSize: Theme.textSize(12)
        labelFormat: "%d"
        labelsFont.pixelSize: Theme.textSize(10)
        lineVisible: false
        gridVisible: false // the left axis draws the same lines
        tickCount: percent.tickCount
    }

    LineSeries {
        id: usage
        axisX: samples
        axisY: percent
        color: Theme.blue
        width: 2
    }
    LineSeries {
        id: temperature
        axisX: samples
        axisYRight: celsius
        color: Theme.red
        width: 2
    }

    HistoryChartFeed {
        id: feed
        dashboard: chart.state
        cpuUsage: usage
        cpuTemperature: temperature
        indexAxis: samples
        valueAxis: percent
        mirrorAxis: celsius
    }
}
