import QtQuick
import QtQuick.Controls
import Kavrel

// The log lines of one service on a black panel, each line selectable on its own.
Rectangle {
    id: widget
    objectName: "serviceLogsWidget"

    property string serviceName
    property var logLines: []

    color: "black"
    radius: 8

    ListView {
        id: list
        objectName: "serviceLogLines"
        anchors.fill: parent
        anchors.margins: 8
        clip: true
        model: widget.logLines
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}
        Accessible.role: Accessible.List
        Accessible.name: "Log of " + widget.serviceName

        delegate: SelectableText {
            required property string modelData
            width: ListView.view.width
            text: modelData
            wrapMode: TextEdit.Wrap
            color: Theme.logText
            selectionColor: Theme.success
            font.family: "monospace"
            font.pixelSize: 12
        }
    }
}
