import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

// The least a Qt Quick Material window costs: the dashboard's window type, size and
// theme, and nothing in it.
ApplicationWindow {
    title: "Kavrel Floor"
    width: 1200
    height: 860
    visible: true
    Material.theme: Material.Light
}
