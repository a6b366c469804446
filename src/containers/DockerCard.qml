import QtQuick
import Kavrel

ListCard {
    id: card
    required property AdminDashboardState state
    objectName: "dockerCard"

    name: "docker"
    glyph: Icons.containers
    title: "Docker Containers"
    loading: state.isLoadingContainers
    body: state.containersBody
    unavailableText: "Docker not available"
    emptyText: "No containers found"
    rows: state.containerRows
    delegate: ControlRow {
        required property containerRow modelData
        objectName: "containerRow"
        ok: modelData.running
        title: modelData.name
        busy: modelData.busy
        readonly property var described: [
            { text: modelData.description, tone: "plain" },
            { text: "Image: " + modelData.image, tone: "muted" },
            { text: modelData.status, tone: "status" }
        ]
        // What it uses, when the Brain says.
        lines: modelData.usage ? described.concat([{ text: modelData.usage, tone: "muted" }]) : described
        actions: [modelData.running ? stopAction : startAction, logsAction]
        onActivated: action => action === RowAction.Logs
                     ? card.state.showContainerLogs(modelData.id, modelData.name)
                     : card.state.controlContainer(modelData.id, action)
    }
}
