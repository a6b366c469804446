import QtQuick
import Kavrel

// What kavrel-brain's rules saw: the alerts firing now, then the latest events, and a button
// that sends a test message through the Brain PC's notification channels.
ListCard {
    id: card
    required property AdminDashboardState state
    objectName: "alertsCard"

    name: "alerts"
    glyph: Icons.notifications
    title: "Alerts"
    loading: state.isLoadingAlerts
    body: state.alertsBody
    unavailableText: "Alerts not available"
    emptyText: "No alerts"
    rows: state.alertRows
    headerControls: [
        KButton {
            objectName: "testNotificationButton"
            kind: "outlined"
            text: "Send test notification"
            glyph: Icons.send
            busy: card.state.isSendingTestNotification
            enabled: !busy
            onClicked: card.state.sendTestNotification()
        }
    ]
    delegate: AlertLine {}
}
