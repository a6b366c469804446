import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kavrel

// Takes the one line `sudo kavrel-brain pair` prints on the Brain PC. "Pair" (or Enter in
// the field) has the state check it against the Brain PC that answers; the dialog closes
// once the pairing is kept, and shows why not otherwise. Cancel and Escape only close it.
KDialog {
    id: dialog
    objectName: "pairingDialog"
    required property AdminDashboardState state

    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape
    width: Math.min(Theme.textSize(560), parent ? parent.width - 48 : Theme.textSize(560))
    title: "Pair with Brain PC"

    function pair() {
        if (codeField.text.trim() !== "" && !dialog.state.isPairing)
            dialog.state.pairWithBrainPC(codeField.text)
    }

    onAboutToShow: {
        codeField.clear()
        dialog.state.clearPairingError()
    }
    onOpened: codeField.forceActiveFocus()

    Connections {
        target: dialog.state
        function onPaired() { dialog.close() }
    }

    header: RowLayout {
        spacing: 12
        Item { width: 12 }
        Icon {
            glyph: Icons.vpnKey
            color: Theme.primary
            Layout.topMargin: 20
        }
        PlainLabel {
            objectName: "pairingDialogTitle"
            text: dialog.title
            font.pixelSize: Theme.textSize(20)
            font.weight: Font.DemiBold
            Layout.topMargin: 20
            Layout.fillWidth: true
        }
    }

    // A child rather than the contentItem: the field's id must reach pair() above.
    ColumnLayout {
        anchors.fill: parent
        spacing: 12
        PlainLabel {
            objectName: "pairingHelp"
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            font.pixelSize: Theme.textSize(14)
            text: "On the Brain PC, run:\n    sudo kavrel-brain pair\nand paste the line it prints. "
                  + "The dashboard then trusts only that Brain PC's own key and speaks to it over TLS."
        }
        TextField {
            id: codeField
            objectName: "pairingCode"
            Layout.fillWidth: true
            placeholderText: "kavrel-pair-1:…"
            selectByMouse: true
            enabled: !dialog.state.isPairing
            font.family: "monospace"
            inputMethodHints: Qt.ImhNoPredictiveText | Qt.ImhSensitiveData
            Accessible.name: "Pairing code"
            Accessible.description: "The line sudo kavrel-brain pair prints on the Brain PC"
            onAccepted: dialog.pair()
        }
        PlainLabel {
            objectName: "pairingError"
            visible: dialog.state.pairingError !== ""
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            color: Theme.error
            font.pixelSize: Theme.textSize(13)
            text: dialog.state.pairingError
            Accessible.role: Accessible.AlertMessage
        }
    }

    footer: RowLayout {
        spacing: 8
        Item { Layout.fillWidth: true }
        KButton {
            objectName: "pairingCancelButton"
            kind: "text"
            text: "Cancel"
            Layout.bottomMargin: 16
            onClicked: dialog.close()
        }
        KButton {
            objectName: "pairingPairButton"
            glyph: Icons.vpnKey
            text: dialog.state.isPairing ? "Pairing..." : "Pair"
            busy: dialog.state.isPairing
            enabled: !dialog.state.isPairing && codeField.text.trim() !== ""
            Layout.rightMargin: 16
            Layout.bottomMargin: 16
            onClicked: dialog.pair()
        }
    }
}
