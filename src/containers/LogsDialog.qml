import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kavrel

// A modal dialog for log lines: a title, a 600 x 400 area holding `content`, and Close.
// The content exists only while the dialog is open, so each opening starts afresh.
KDialog {
    id: dialog

    property string heading
    property Component content

    function show(title) {
        heading = title
        open()
    }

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

    contentItem: Item {
        objectName: "logsDialogContent"
        implicitWidth: 600
        implicitHeight: 400
        Loader {
            anchors.fill: parent
            active: dialog.visible
            sourceComponent: dialog.content
        }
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
}
