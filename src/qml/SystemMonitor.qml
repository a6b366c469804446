import QtQuick
import QtQuick.Layouts
import Kavrel

KCard {
    id: card
    required property AdminDashboardState state
    objectName: "systemMonitorCard"

    ColumnLayout {
        anchors.fill: parent
        spacing: 12
        CardTitle { glyph: Icons.monitor; text: "System Monitor" }
    }
}
