import QtQuick
import QtCharts
import Kavrel

// What the history charts share: no legend or background of their own, changes animated
// over 150 ms, and a light grey border around the plot area.
ChartView {
    id: chart
    Accessible.role: Accessible.Chart
    legend.visible: false
    backgroundColor: "transparent"
    dropShadowEnabled: false
    antialiasing: true
    margins { left: 0; right: 0; top: 4; bottom: 0 }
    animationOptions: ChartView.SeriesAnimations
    animationDuration: 150
    animationEasingCurve.type: Easing.Linear

    Rectangle {
        objectName: "plotBorder"
        x: chart.plotArea.x
        y: chart.plotArea.y
        width: chart.plotArea.width
        height: chart.plotArea.height
        color: "transparent"
        border.color: Theme.lightGrey
    }
}
