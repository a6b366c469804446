import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kavrel

ListCard {
    id: card
    required property AdminDashboardState state
    objectName: "servicesCard"

    name: "services"
    glyph: Icons.settings
    title: "Services Control"
    loading: state.isLoadingServices
    body: state.servicesBody
    unavailableText: "Services not available"
    emptyText: "No services found"
    rows: state.serviceRows
    delegate: ControlRow {
        required property var modelData
        objectName: "serviceRow"
        ok: modelData.active
        title: modelData.name
        busy: modelData.busy
        lines: [
            { text: modelData.description, tone: "muted" },
            { text: modelData.status, tone: "status" }
        ]
        actions: [modelData.active ? stopAction : startAction, restartAction, logsAction]
        onActivated: action => action === "logs"
                     ? card.state.showServiceLogs(modelData.name)
                     : card.state.controlService(modelData.name, action)
    }

    Connections {
        target: card.state
        function onServiceLogsRequested(name, lines) {
            logsDialog.serviceName = name
            logsDialog.lines = lines
            logsDialog.show("Service Logs: " + name)
        }
    }

    LogsDialog {
        id: logsDialog
        objectName: "serviceLogsDialog"
        property string serviceName
        property var lines: []
        content: ServiceLogsWidget {
            serviceName: logsDialog.serviceName
            logLines: logsDialog.lines
        }
    }
}
