import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kavrel

// A modal dialog for one log session: its title ("Service Logs: nginx"), the view of its lines (its contentItem,
// given where it is made) and Close. Made for one session and gone when closed: closing
// ends the session's requests with it.
KDialog {
    id: dialog

    required property LogSession session

    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape
    padding: 20
    topPadding: 8
    contentWidth: 600
    contentHeight: 400

    header: PlainLabel {
        objectName: "logsDialogTitle"
        text: dialog.title
        font.pixelSize: Theme.textSize(20)
        font.weight: Font.DemiBold
        elide: Text.ElideRight
        padding: 20
        bottomPadding: 8
    }

    footer: RowLayout {
        Item { Layout.fillWidth: true }
        KButton {
            id: closeButton
            objectName: "logsCloseButton"
            kind: "text"
            text: "Close"
            onClicked: dialog.close()
            Layout.rightMargin: 16
            Layout.bottomMargin: 12
        }
    }

    onOpened: closeButton.forceActiveFocus()
    // The dialog goes first (both at the next turn of the event loop), so that its bindings
    // never see the session gone.
    onClosed: {
        destroy()
        session?.close()
    }
}
