import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kavrel

// Qt 6.4's qmllint does not see the document's ids inside a component, and binding the
// components to their document (ComponentBehavior: Bound) breaks Loader in Qt 6.4.

// The collapsible system monitor: a header that opens and closes it, and, while open
// with a snapshot at hand, the CPU card, RAM, GPU, disks and the RAM and GPU history, then
// the network, the GPU's processes, power and fans where the Brain reports them.
KCard {
    id: card
    required property AdminDashboardState state
    objectName: "systemMonitorCard"

    readonly property metricsView metrics: state.metrics // read once per repaint

    ColumnLayout {
        anchors.fill: parent
        spacing: 16

        // A toggle to a reader: Qt 6.4's Accessible has no expanded state, so the open card
        // reads as a checked button, and its description says which it is in words.
        Pressable {
            id: headerButton
            objectName: "systemMonitorHeader"
            Layout.fillWidth: true
            text: "System Monitor"
            checked: card.state.isSystemMonitorExpanded
            Accessible.checkable: true
            Accessible.description: checked ? "Expanded" : "Collapsed"
            onClicked: card.state.toggleSystemMonitor()
            background: FocusRing { control: headerButton }
            contentItem: RowLayout {
                spacing: 12
                Icon { glyph: Icons.monitorHeart; color: Theme.primary; size: 28 }
                PlainText {
                    text: headerButton.text
                    Layout.fillWidth: true
                    font.pixelSize: Theme.textSize(20)
                    font.bold: true
                    color: Theme.onSurface
                    Accessible.ignored: true // the button's own name
                }
                Spinner {
                    objectName: "metricsSpinner"
                    visible: card.state.isLoadingMetrics
                    running: visible
                    implicitWidth: Theme.textSize(24)
                    implicitHeight: Theme.textSize(24)
                    padding: 0
                }
                Icon {
                    objectName: "expandArrow"
                    visible: !card.state.isLoadingMetrics
                    glyph: card.state.isSystemMonitorExpanded ? Icons.expandLess : Icons.expandMore
                    color: Theme.darkGrey
                    size: 28
                }
            }
            HoverHandler { cursorShape: Qt.PointingHandCursor }
        }

        Loader {
            objectName: "systemMonitorBody"
            Layout.fillWidth: true
            active: card.state.isSystemMonitorExpanded && card.state.hasMetrics
            visible: active
            // qmllint disable unqualified
            sourceComponent: ColumnLayout {
                spacing: 16

                Divider {}

                Rectangle {
                    objectName: "mockBanner"
                    visible: card.state.isMockData
                    Layout.fillWidth: true
                    implicitHeight: bannerRow.implicitHeight + 24
                    radius: 12
                    color: Theme.lightOrange
                    border.color: Theme.orange
                    border.width: 2
                    RowLayout {
                        id: bannerRow
                        anchors.fill: parent
                        anchors.margins: 12
                        spacing: 12
                        Icon { glyph: Icons.warning; color: Theme.darkOrange; size: 28 }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2
                            PlainText {
                                objectName: "mockTitle"
                                text: "MOCK DATA - Brain PC API Outdated"
                                font.pixelSize: Theme.textSize(15)
                                font.bold: true
                                color: Theme.darkOrange
                            }
                            PlainText {
                                objectName: "mockDetail"
                                Layout.fillWidth: true
                                text: "Brain PC is not returning real metrics. Restart Brain API or update server."
                                font.pixelSize: Theme.textSize(13)
                                color: Theme.orangeText
                                wrapMode: Text.Wrap
                            }
                        }
                    }
                }

                CpuCard {
                    state: card.state
                    metrics: card.metrics
                    Layout.fillWidth: true
                }

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 16
                    MetricCard {
                        objectName: "ramCard"
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        glyph: Icons.storage
                        accent: Theme.green
                        label: "RAM Usage"
                        readAs: "RAM usage"
                        value: card.metrics.ram
                        bar: card.metrics.ramBar
                    }
                    MetricCard {
                        objectName: "gpuCard"
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        glyph: Icons.thermostat
                        accent: Theme.orange
                        label: "GPU Temp"
                        readAs: "GPU temperature"
                        value: card.metrics.gpu
                        bar: card.metrics.gpuBar
                    }
                }

                ColumnLayout {
                    objectName: "diskSection"
                    visible: card.metrics.disks.length > 0
                    Layout.fillWidth: true
                    spacing: 8
                    PlainText {
                        text: "Disk Usage"
                        font.pixelSize: Theme.textSize(16)
                        font.bold: true
                        color: Theme.onSurface
                        Accessible.role: Accessible.Heading
                    }
                    Repeater {
                        model: card.metrics.disks
                        MetricCard {
                            required property diskView modelData
                            required property int index
                            objectName: "diskCard" + index
                            Layout.fillWidth: true
                            glyph: Icons.album
                            accent: Theme.purple
                            label: modelData.name
                            readAs: "Disk " + modelData.name
                            value: modelData.value
                            bar: modelData.bar
                            detail: modelData.io
                        }
                    }
                }

                PlainText {
                    objectName: "refreshNote"
                    text: "Auto-refreshing every 5 seconds"
                    font.pixelSize: Theme.textSize(12)
                    color: Theme.muted
                }

                Divider {}

                HistorySection {
                    objectName: "chartsHistory"
                    state: card.state
                    title: "RAM & GPU Historical Data"
                    Layout.fillWidth: true
                    SimpleHistoryChart { objectName: "ramChart"; state: card.state; quantity: SimpleHistoryChart.RamUsage; title: "RAM Usage (%)"; Layout.fillWidth: true }
                    SimpleHistoryChart { objectName: "gpuChart"; state: card.state; quantity: SimpleHistoryChart.GpuTemperature; title: "GPU Temp (°C)"; Layout.fillWidth: true }
                }

                // What a Brain may report beyond the figures above: each part only when it does.
                Divider { visible: networkCard.visible || gpuProcesses.visible || powerAndFans.visible }

                NetworkCard {
                    id: networkCard
                    state: card.state
                    rows: card.metrics.network
                    Layout.fillWidth: true
                }

                MachineSection {
                    id: gpuProcesses
                    objectName: "gpuProcesses"
                    Layout.fillWidth: true
                    glyph: Icons.developerBoard
                    accent: Theme.orange
                    title: "GPU Processes"
                    rows: card.metrics.gpuProcesses
                }

                MachineSection {
                    id: powerAndFans
                    objectName: "powerAndFans"
                    Layout.fillWidth: true
                    glyph: Icons.air
                    accent: Theme.green
                    title: "Power & Fans"
                    rows: card.metrics.powerAndFans
                }
            }
            // qmllint enable unqualified
        }
    }
}
