import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kavrel

// Floating notifications, one at a time: a new one waits until the visible one has
// had its full display time.
Item {
    id: host
    objectName: "snackBarHost"

    property int errorDuration: 5000
    property int standardDuration: 4000
    property var queue: []
    property var current: null

    function show(isError, message) {
        queue = queue.concat([{ isError: isError, message: message }])
        if (!current)
            next()
    }
    function next() {
        current = queue.length > 0 ? queue[0] : null
        queue = queue.slice(1)
        if (current)
            timer.restart()
    }

    Timer {
        id: timer
        interval: host.current && host.current.isError ? host.errorDuration : host.standardDuration
        onTriggered: host.next()
    }

    Rectangle {
        id: bar
        objectName: "snackBar"
        visible: host.current !== null
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 24
        width: Math.min(parent.width - 48, 640)
        height: row.implicitHeight + 28
        radius: 8
        color: host.current && host.current.isError ? Theme.error : Theme.successBackground
        Accessible.role: Accessible.AlertMessage
        Accessible.name: host.current ? host.current.message : ""

        RowLayout {
            id: row
            anchors.fill: parent
            anchors.margins: 14
            spacing: 12
            Icon {
                glyph: host.current && host.current.isError ? Icons.errorOutline : Icons.checkCircle
                color: "white"
                Layout.alignment: Qt.AlignTop
            }
            PlainText {
                objectName: "snackBarText"
                Layout.fillWidth: true
                text: host.current ? host.current.message : ""
                color: "white"
                font.pixelSize: Theme.textSize(14)
                wrapMode: Text.Wrap
            }
        }
    }
}
