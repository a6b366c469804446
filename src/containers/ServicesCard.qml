import QtQuick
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
        required property serviceRow modelData
        objectName: "serviceRow"
        ok: modelData.active
        title: modelData.name
        busy: modelData.busy
        lines: [
            { text: modelData.description, tone: "muted" },
            { text: modelData.status, tone: "status" }
        ]
        actions: [modelData.active ? stopAction : startAction, restartAction, logsAction]
        onActivated: action => action === RowAction.Logs
                     ? card.state.showServiceLogs(modelData.name)
                     : card.state.controlService(modelData.name, action)
    }
}
