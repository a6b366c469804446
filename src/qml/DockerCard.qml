import QtQuick
import QtQuick.Layouts
import Kavrel

KCard {
    id: card
    required property AdminDashboardState state
    objectName: "dockerCard"

    ColumnLayout {
        anchors.fill: parent
        spacing: 12
        CardTitle { glyph: Icons.containers; text: "Docker Containers" }
    }
}
