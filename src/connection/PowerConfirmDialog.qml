import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kavrel

// Asks before a reboot or shutdown. Only the confirm button answers yes; Cancel,
// Escape and a click outside all answer no.
KDialog {
    id: dialog
    objectName: "powerConfirmDialog"
    required property AdminDashboardState state
    property int command: PowerCommand.Reboot
    property bool answered: false

    readonly property bool isReboot: command === PowerCommand.Reboot
    readonly property color accent: isReboot ? Theme.warning : Theme.error

    function ask(which) {
        command = which
        answered = false
        open()
    }
    function answer(yes) {
        if (answered)
            return
        answered = true
        state.answerConfirmation(yes)
        close()
    }

    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    anchors.centerIn: Overlay.overlay
    width: Math.min(Theme.textSize(480), parent ? parent.width - 48 : Theme.textSize(480))
    onClosed: answer(false)
    title: isReboot ? "Reboot Brain PC?" : "Shutdown Brain PC?"

    header: RowLayout {
        spacing: 12
        Item { width: 12 }
        Icon {
            glyph: dialog.isReboot ? Icons.warning : Icons.powerOff
            color: dialog.accent
            Layout.topMargin: 20
        }
        PlainLabel {
            objectName: "dialogTitle"
            text: dialog.title
            font.pixelSize: Theme.textSize(20)
            font.weight: Font.DemiBold
            Layout.topMargin: 20
            Layout.fillWidth: true
        }
    }

    contentItem: PlainLabel {
        objectName: "dialogQuestion"
        wrapMode: Text.Wrap
        font.pixelSize: Theme.textSize(14)
        text: dialog.isReboot
              ? "This will restart Brain PC. All running processes will be stopped.\n\nAre you sure you want to reboot?"
              : "This will completely shut down Brain PC. You will need to use Wake-on-LAN to start it again.\n\nAre you sure you want to shutdown?"
    }

    footer: RowLayout {
        spacing: 8
        Item { Layout.fillWidth: true }
        KButton {
            id: cancelButton
            objectName: "cancelButton"
            kind: "text"
            text: "Cancel"
            onClicked: dialog.answer(false)
        }
        KButton {
            objectName: "confirmButton"
            accent: dialog.accent
            text: dialog.isReboot ? "Reboot" : "Shutdown"
            onClicked: dialog.answer(true)
            Layout.rightMargin: 16
            Layout.bottomMargin: 16
        }
    }

    onOpened: cancelButton.forceActiveFocus()
}
