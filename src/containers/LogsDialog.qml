import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kavrel

// A modal dialog for one log session: its title, the log view and Close. Made for one
// session and gone when closed: closing ends the session's requests with it.
KDialog {
    id: dialog

    required property LogSession session
    required property string heading // "Service Logs: nginx"
    required property string logName

    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape
    padding: 20
    topPadding: 8

    header: PlainLabel {
        objectName: "logsDialogTitle"
        text: dialog.heading
        font.pixelSize: 20
        font.weight: Font.DemiBold
        elide: Text.ElideRight
        padding: 20
        bottomPadding: 8
    }

    contentItem: LogView {
        objectName: "logsDialogContent"
        implicitWidth: 600
        implicitHeight: 400
        session: dialog.session
        logName: dialog.logName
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
    onClosed: {
        if (session)
            session.close()
        destroy()
    }
}
