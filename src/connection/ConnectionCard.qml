import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kavrel

KCard {
    id: card
    required property AdminDashboardState state
    objectName: "connectionCard"

    ColumnLayout {
        anchors.fill: parent
        spacing: 12

        CardTitle { glyph: Icons.router; text: "Brain PC Connection" }

        RowLayout {
            spacing: 10
            Rectangle {
                objectName: "statusLight"
                width: 12; height: 12; radius: 6
                color: card.state.isConnected ? Theme.success : Theme.error
                // a soft glow in the light's own colour
                Rectangle {
                    anchors.centerIn: parent
                    width: 22; height: 22; radius: 11
                    color: parent.color
                    opacity: 0.25
                    z: -1
                }
            }
            PlainText {
                objectName: "statusText"
                text: card.state.isConnected ? "Connected" : "Disconnected"
                color: card.state.isConnected ? Theme.success : Theme.error
                font.pixelSize: Theme.textSize(16)
                font.weight: Font.Medium
            }
        }

        PlainText {
            objectName: "urlText"
            visible: card.state.isConnected
            text: "URL: " + card.state.brainApiUrl
            color: Theme.muted
            font.pixelSize: Theme.textSize(12)
            Layout.fillWidth: true
            elide: Text.ElideMiddle
        }

        KButton {
            objectName: "mainButton"
            Layout.fillWidth: true
            enabled: !card.state.isConnecting
            busy: card.state.isConnecting
            text: card.state.isConnecting ? "Connecting..."
                  : card.state.isConnected ? "Disconnect" : "Connect"
            glyph: card.state.isConnected ? Icons.linkOff : Icons.link
            onClicked: card.state.isConnected ? card.state.disconnect() : card.state.connectToBrainPC()
        }

        KButton {
            objectName: "shutdownButton"
            visible: card.state.isConnected
            Layout.fillWidth: true
            kind: "outlined"
            accent: Theme.error
            glyph: Icons.powerOff
            text: "Shutdown Brain PC"
            onClicked: card.state.shutdownBrainPC()
        }

        KButton {
            objectName: "rebootButton"
            visible: card.state.isConnected
            Layout.fillWidth: true
            kind: "outlined"
            accent: Theme.warning
            glyph: Icons.restart
            text: "Reboot Brain PC"
            onClicked: card.state.rebootBrainPC()
        }

        KButton {
            objectName: "wakeButton"
            visible: !card.state.isConnected && !card.state.isConnecting
            Layout.fillWidth: true
            kind: "outlined"
            glyph: Icons.power
            text: "Wake Brain PC (WOL)"
            onClicked: card.state.wakeOnLan()
        }

        KButton {
            objectName: "pairButton"
            Layout.fillWidth: true
            kind: "text"
            glyph: Icons.vpnKey
            text: "Pair with Brain PC"
            enabled: !card.state.isConnecting
            onClicked: pairingDialog.open()
        }
    }

    PairingDialog {
        id: pairingDialog
        state: card.state
    }
}
