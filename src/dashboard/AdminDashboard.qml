import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import QtQuick.Shapes
import Kavrel

// Qt 6.4's qmllint does not see the document's ids inside a component, and binding the
// components to their document (ComponentBehavior: Bound) breaks Loader in Qt 6.4.

// The one window: a gradient page with the header strip and a scrolling column of cards.
ApplicationWindow {
    id: window
    objectName: "adminDashboard"
    required property AdminDashboardState state

    title: "Kavrel Admin"
    width: 1200
    height: 860
    visible: true

    Material.theme: Material.Light
    Material.primary: Theme.primary
    Material.accent: Theme.primary
    Material.background: Theme.surface
    Material.foreground: Theme.onSurface

    Connections {
        target: window.state
        function onNotificationRequested(kind, message) {
            snackBars.show(kind === AdminDashboardState.Error, message)
        }
        function onConfirmationRequested(command) {
            confirmDialog.ask(command)
        }
        // Each session has a dialog of its own: a second answer must not replace the lines
        // of one being read.
        function onContainerLogsRequested(name, session) {
            (containerLogsDialog.createObject(window, { session: session, title: "Container Logs: " + name,
                                                        containerName: name }) as LogsDialog)?.open()
        }
        function onServiceLogsRequested(name, session) {
            (serviceLogsDialog.createObject(window, { session: session, title: "Service Logs: " + name,
                                                      serviceName: name }) as LogsDialog)?.open()
        }
    }

    // A diagonal gradient from the top-left to the bottom-right corner.
    background: Shape {
        ShapePath {
            strokeWidth: -1
            fillGradient: LinearGradient {
                x1: 0; y1: 0
                x2: window.width; y2: window.height
                GradientStop { position: 0.0; color: Theme.brandStart }
                GradientStop { position: 1.0; color: Theme.brandEnd }
            }
            PathLine { x: window.width; y: 0 }
            PathLine { x: window.width; y: window.height }
            PathLine { x: 0; y: window.height }
            PathLine { x: 0; y: 0 }
        }
    }

    header: Rectangle {
        objectName: "appBar"
        implicitHeight: Theme.textSize(76)
        color: Theme.appBar
        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: 1
            color: Qt.rgba(1, 1, 1, 0.20)
        }
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 24
            spacing: 14
            Rectangle {
                width: Theme.textSize(44); height: width; radius: 10
                color: "white"
                Icon {
                    anchors.centerIn: parent
                    glyph: Icons.adminPanelSettings
                    color: Theme.brandStart
                    size: 28
                }
            }
            ColumnLayout {
                spacing: 2
                PlainText {
                    text: "Kavrel Admin"
                    color: "white"
                    font.pixelSize: Theme.textSize(22)
                    font.bold: true
                    Accessible.role: Accessible.Heading
                }
                PlainText {
                    objectName: "versionText"
                    text: "Version " + window.state.appVersion
                    color: "white"
                    font.pixelSize: Theme.textSize(13)
                }
            }
            Item { Layout.fillWidth: true }
        }
    }

    // The page follows the keyboard: the control Tab reaches is scrolled into view.
    onActiveFocusItemChanged: scroll.follow(activeFocusItem)

    ScrollView {
        id: scroll
        anchors.fill: parent
        contentWidth: availableWidth

        // The control the page keeps in view until the reader scrolls by other means: lists
        // and charts that arrive above it would otherwise push it out of sight.
        property Item followed: null
        property bool revealing: false

        function follow(item: Item) {
            followed = item
            reveal(item)
        }

        // Scrolls the least that shows `item` whole, with room for its focus ring; items
        // off the page (a dialog's) are left alone.
        function reveal(item: Item) {
            const flick = scroll.contentItem as Flickable
            let onPage = false
            for (let up = item; up && !onPage; up = up.parent)
                onPage = up === page
            if (!onPage || !flick)
                return
            const margin = 16
            const top = item.mapToItem(flick.contentItem, 0, 0).y - margin
            const bottom = top + item.height + 2 * margin
            revealing = true
            if (top < flick.contentY)
                flick.contentY = Math.max(0, top)
            else if (bottom > flick.contentY + flick.height)
                flick.contentY = Math.min(bottom - flick.height, flick.contentHeight - flick.height)
            revealing = false
        }

        Connections {
            target: scroll.contentItem as Flickable
            function onContentYChanged() {
                if (!scroll.revealing)
                    scroll.followed = null
            }
            function onContentHeightChanged() {
                if (scroll.followed)
                    scroll.reveal(scroll.followed)
            }
        }

        ColumnLayout {
            id: page
            objectName: "page"
            width: scroll.availableWidth - 48
            x: 24
            spacing: 20

            Item { Layout.preferredHeight: 4 }

            RowLayout {
                objectName: "firstRow"
                Layout.fillWidth: true
                spacing: 20
                ConnectionCard {
                    state: window.state
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    Layout.alignment: Qt.AlignTop
                }
                UpdatesCard {
                    state: window.state
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    Layout.alignment: Qt.AlignTop
                }
            }

            Loader {
                objectName: "connectedCards"
                Layout.fillWidth: true
                active: window.state.isConnected
                visible: active
                // qmllint disable unqualified
                sourceComponent: ColumnLayout {
                    spacing: 20
                    SystemMonitor { state: window.state; Layout.fillWidth: true }
                    ServicesCard { state: window.state; Layout.fillWidth: true }
                    DockerCard { state: window.state; Layout.fillWidth: true }
                    // Only against a Brain that offers alerts.
                    AlertsCard {
                        state: window.state
                        visible: window.state.offersAlerts
                        Layout.fillWidth: true
                    }
                }
                // qmllint enable unqualified
            }

            Item { Layout.preferredHeight: 24 }
        }
    }

    SnackBarHost {
        id: snackBars
        anchors.fill: parent
        z: 10
    }

    PowerConfirmDialog {
        id: confirmDialog
        state: window.state
    }

    // The logs dialogs belong to the page, not to the cards that ask for them: the cards
    // exist only while connected, and a lost connection must not close logs being read.
    Component {
        id: containerLogsDialog
        LogsDialog {
            id: containerDialog
            objectName: "containerLogsDialog"
            required property string containerName
            contentItem: LogView {
                session: containerDialog.session
                logName: containerDialog.containerName
            }
        }
    }
    Component {
        id: serviceLogsDialog
        LogsDialog {
            id: serviceDialog
            objectName: "serviceLogsDialog"
            required property string serviceName
            contentItem: ServiceLogsWidget {
                session: serviceDialog.session
                serviceName: serviceDialog.serviceName
            }
        }
    }
}
