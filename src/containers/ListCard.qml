import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kavrel

// A card listing containers or services: its title with a small spinner while a fetch
// runs, and a body that is a large spinner, a grey message or one row per element.
KCard {
    id: card

    property alias glyph: heading.glyph
    property alias title: heading.text
    property string name            // prefix of the body parts' objectNames
    property bool loading: false
    property int body: ListBody.Loading
    property string unavailableText
    property string emptyText
    property alias rows: repeater.model
    property alias delegate: repeater.delegate
    // Controls at the end of the title row, after the spinner (a card's own button).
    property alias headerControls: headerControls.data

    ColumnLayout {
        anchors.fill: parent
        spacing: 12

        RowLayout {
            Layout.fillWidth: true
            spacing: 12
            CardTitle { id: heading; Layout.fillWidth: true }
            Spinner {
                objectName: card.name + "HeaderSpinner"
                visible: card.loading
                running: card.loading && visible
                implicitWidth: Theme.textSize(24)
                implicitHeight: Theme.textSize(24)
                padding: 0
                Accessible.name: "Refreshing"
            }
            RowLayout { id: headerControls; spacing: 8 }
        }

        Spinner {
            objectName: card.name + "LoadingSpinner"
            visible: card.body === ListBody.Loading
            running: card.body === ListBody.Loading && visible
            implicitWidth: 48
            implicitHeight: 48
            Layout.alignment: Qt.AlignHCenter
            Layout.margins: 16
            Accessible.name: "Loading"
        }

        PlainText {
            objectName: card.name + "Message"
            visible: card.body === ListBody.Unavailable || card.body === ListBody.Empty
            text: card.body === ListBody.Empty ? card.emptyText : card.unavailableText
            color: Theme.muted
            font.pixelSize: Theme.textSize(14)
            horizontalAlignment: Text.AlignHCenter
            Layout.fillWidth: true
            Layout.margins: 16
        }

        ColumnLayout {
            objectName: card.name + "Rows"
            visible: card.body === ListBody.Rows
            Layout.fillWidth: true
            spacing: 8
            Accessible.role: Accessible.List
            Accessible.name: card.title
            Repeater { id: repeater }
        }
    }
}
