import QtQuick
import QtQuick.Layouts
import Kavrel

KCard {
    id: card
    required property AdminDashboardState state
    objectName: "servicesCard"

    ColumnLayout {
        anchors.fill: parent
        spacing: 12
        CardTitle { glyph: Icons.services; text: "Services Control" }
    }
}
