import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kavrel

// Offers one newer release. "Download" starts the update with the address the dialog was
// opened for; "Later", Escape and a click outside only close it. Each dialog removes
// itself once closed.
KDialog {
    id: dialog
    objectName: "updateDialog"
    required property AdminDashboardState state
    required property string latestVersion
    required property string address

    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    anchors.centerIn: parent
    width: Math.min(Theme.textSize(440), parent ? parent.width - 48 : Theme.textSize(440))
    title: "Update Available" // its accessible name; the header below draws it

    onOpened: downloadButton.forceActiveFocus(Qt.TabFocusReason) // shows which button Enter presses
    onClosed: destroy()

    header: ColumnLayout {
        spacing: 8
        Icon {
            glyph: Icons.systemUpdate
            color: Theme.success
            size: 56
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 24
        }
        PlainLabel {
            objectName: "updateDialogTitle"
            text: dialog.title
            font.pixelSize: Theme.textSize(22)
            font.weight: Font.DemiBold
            Layout.alignment: Qt.AlignHCenter
        }
    }

    contentItem: ColumnLayout {
        spacing: 10
        PlainLabel {
            objectName: "updateDialogMessage"
            text: "A new version is available!"
            font.pixelSize: Theme.textSize(16)
            Layout.bottomMargin: 6
        }
        RowLayout {
            PlainLabel { text: "Current Version:"; font.pixelSize: Theme.textSize(14) }
            Item { Layout.fillWidth: true }
            PlainLabel {
                objectName: "dialogCurrentVersion"
                text: dialog.state.appVersion
                font.pixelSize: Theme.textSize(14)
                font.bold: true
            }
        }
        RowLayout {
            PlainLabel { text: "Latest Version:"; font.pixelSize: Theme.textSize(14) }
            Item { Layout.fillWidth: true }
            PlainLabel {
                objectName: "dialogLatestVersion"
                text: dialog.latestVersion
                color: Theme.success
                font.pixelSize: Theme.textSize(14)
                font.bold: true
            }
        }
    }

    footer: RowLayout {
        spacing: 8
        Item { Layout.fillWidth: true }
        KButton {
            objectName: "laterButton"
            kind: "text"
            text: "Later"
            Layout.bottomMargin: 16
            onClicked: dialog.close()
        }
        KButton {
            id: downloadButton
            objectName: "downloadButton"
            glyph: Icons.download
            text: "Download"
            Layout.rightMargin: 16
            Layout.bottomMargin: 16
            onClicked: {
                dialog.close()
                dialog.state.downloadUpdate(dialog.address)
            }
        }
    }
}
