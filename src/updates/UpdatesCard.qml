import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kavrel

// The Auto-Update card; also opens an update dialog for each one the state asks for.
KCard {
    id: card
    required property AdminDashboardState state
    objectName: "updatesCard"

    ColumnLayout {
        anchors.fill: parent
        spacing: 12

        CardTitle { glyph: Icons.systemUpdate; text: "Auto-Update" }

        // The version rows, or an empty space of their height while there is no latest version
        // (none at all in a build without updates, which never learns one).
        Item {
            visible: card.state.updatesEnabled
            Layout.fillWidth: true
            implicitHeight: versionRows.implicitHeight
            ColumnLayout {
                id: versionRows
                objectName: "versionRows"
                width: parent.width
                visible: card.state.hasLatestVersion
                spacing: 6
                RowLayout {
                    PlainText { text: "Current:"; color: Theme.muted; font.pixelSize: Theme.textSize(14) }
                    Item { Layout.fillWidth: true }
                    PlainText {
                        objectName: "currentVersionText"
                        text: card.state.appVersion
                        color: Theme.onSurface
                        font.pixelSize: Theme.textSize(14)
                        font.bold: true
                    }
                }
                RowLayout {
                    PlainText { text: "Latest:"; color: Theme.muted; font.pixelSize: Theme.textSize(14) }
                    Item { Layout.fillWidth: true }
                    PlainText {
                        objectName: "latestVersionText"
                        text: card.state.latestVersion
                        color: card.state.isLatestVersionNewer ? Theme.success : Theme.muted
                        font.pixelSize: Theme.textSize(14)
                        font.bold: true
                    }
                }
            }
        }

        KButton {
            objectName: "checkUpdatesButton"
            visible: card.state.updatesEnabled
            Layout.fillWidth: true
            enabled: !card.state.isCheckingUpdates
            busy: card.state.isCheckingUpdates
            glyph: Icons.refresh
            text: card.state.isCheckingUpdates ? "Checking..." : "Check for Updates"
            onClicked: card.state.checkForUpdates()
        }

        // In place of the button in a build without updates, which never asks for a release.
        PlainText {
            objectName: "updatesOffText"
            visible: !card.state.updatesEnabled
            Layout.fillWidth: true
            text: "Updates are turned off in this build: it never checks for a newer version. "
                  + "Install a new one from whoever built this one."
            color: Theme.onSurface
            font.pixelSize: Theme.textSize(14)
            wrapMode: Text.WordWrap
        }
    }

    Component {
        id: dialogComponent
        UpdateDialog {}
    }

    Connections {
        target: card.state
        function onUpdateDialogRequested(latestVersion, address) {
            const dialog = dialogComponent.createObject(card.Overlay.overlay, {
                state: card.state,
                latestVersion: latestVersion,
                address: address
            }) as UpdateDialog
            dialog.open()
        }
    }
}
