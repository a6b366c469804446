import QtQuick
import QtQuick.Layouts
import Kavrel

KCard {
    id: card
    required property AdminDashboardState state
    objectName: "updatesCard"

    ColumnLayout {
        anchors.fill: parent
        spacing: 12
        CardTitle { glyph: Icons.systemUpdate; text: "Auto-Update" }
    }
}
