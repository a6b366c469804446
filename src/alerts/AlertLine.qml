import QtQuick
import QtQuick.Layouts
import Kavrel

// One line of the Alerts card: its part's heading when it opens the part, then an icon for
// firing or resolved, the Brain's message as plain text and when it happened.
ColumnLayout {
    id: line
    required property alertRow modelData
    objectName: "alertLine"
    Layout.fillWidth: true
    spacing: 8

    SectionTitle {
        objectName: "alertHeading"
        visible: line.modelData.heading !== ""
        text: line.modelData.heading
        glyph: line.modelData.now ? Icons.warningAmber : Icons.history
        accent: Theme.primary
        Layout.fillWidth: true
        Layout.topMargin: 4
    }

    Rectangle {
        objectName: "alertRow"
        Layout.fillWidth: true
        implicitHeight: content.implicitHeight + 20
        radius: 12
        color: Qt.rgba(0, 0, 0, 0.03)
        border.color: Qt.rgba(0, 0, 0, 0.08)
        // A reader reads the line as one item.
        Accessible.role: Accessible.ListItem
        Accessible.name: line.modelData.message + (line.modelData.when !== "" ? ", " + line.modelData.when : "")

        RowLayout {
            id: content
            anchors.fill: parent
            anchors.margins: 10
            spacing: 12
            Icon {
                objectName: "alertIcon"
                visible: !line.modelData.quiet
                glyph: line.modelData.firing ? Icons.errorOutline : Icons.checkCircle
                color: line.modelData.firing ? Theme.error : Theme.success
                size: 24
                Layout.alignment: Qt.AlignTop
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                PlainText {
                    objectName: "alertMessage"
                    text: line.modelData.message
                    font.pixelSize: Theme.textSize(14)
                    color: line.modelData.quiet ? Theme.muted : Theme.onSurface
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                    Accessible.ignored: true
                }
                PlainText {
                    objectName: "alertWhen"
                    visible: text !== ""
                    text: line.modelData.when
                    font.pixelSize: Theme.textSize(12)
                    color: Theme.muted
                    Layout.fillWidth: true
                    Accessible.ignored: true
                }
            }
        }
    }
}
