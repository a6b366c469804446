pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kavrel

// The lines of one log dialog: a filter, the count, "Copy all", the lines on a black
// panel with the newest at the bottom, and a quiet status line. While the reader stays
// at the bottom new lines keep it there; scrolling up pauses following until the reader
// is back at the bottom.
ColumnLayout {
    id: view
    objectName: "logView"

    required property LogSession session
    required property string logName // "nginx": the list is "Log of nginx"

    spacing: 8

    Shortcut {
        sequence: "Ctrl+F"
        onActivated: filterField.forceActiveFocus()
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 12

        TextField {
            id: filterField
            objectName: "logFilter"
            Layout.fillWidth: true
            placeholderText: "Filter"
            selectByMouse: true
            Accessible.name: "Filter"
            Accessible.description: "Shows only the lines that contain this text"
            onTextChanged: view.session.lines.filter = text
        }
        PlainLabel {
            objectName: "logCount"
            text: view.session.lines.countText
            color: Theme.muted
        }
        KButton {
            objectName: "logCopyButton"
            kind: "text"
            glyph: Icons.contentCopy
            text: "Copy all"
            Accessible.description: filterField.text === "" ? "Copies every line"
                                                             : "Copies the lines the filter shows"
            onClicked: view.session.lines.copyShown()
        }
    }

    Rectangle {
        objectName: "logPanel"
        Layout.fillWidth: true
        Layout.fillHeight: true
        color: "black"
        radius: 8

        ListView {
            id: lines
            objectName: "logLines"
            anchors.fill: parent
            anchors.margins: 8
            clip: true
            model: view.session.lines
            // A keystroke in the filter resets the rows: the lines' items are reused rather
            // than made anew (with 5,000 lines about 3 ms less a keystroke).
            reuseItems: true
            boundsBehavior: Flickable.StopAtBounds
            activeFocusOnTab: true
            // The keys move the view, not a current line (which would pull it to the top).
            keyNavigationEnabled: false
            ScrollBar.vertical: ScrollBar {
                id: scrollBar
                objectName: "logScrollBar"
                onPressedChanged: {
                    if (!pressed)
                        lines.readerMoved()
                }
            }
            Accessible.role: Accessible.List
            Accessible.name: "Log of " + view.logName

            // Only the reader's own moves (drag, flick, wheel, scroll bar, keys) pause
            // following: the view also moves when lines come or the filter changes.
            readonly property bool reading: moving || scrollBar.pressed

            function pinToBottom() {
                if (!view.session.paused && !reading)
                    positionViewAtEnd()
            }
            function readerMoved() {
                view.session.paused = !atYEnd
            }
            // Paused first: lines laid out on the way change the content height, which
            // would pin the view back to the bottom.
            function scrollBy(pixels) {
                view.session.paused = true
                contentY = Math.max(originY, Math.min(contentY + pixels,
                                                      originY + contentHeight - height))
                readerMoved()
            }
            Component.onCompleted: pinToBottom()
            onContentHeightChanged: pinToBottom()
            onHeightChanged: pinToBottom()
            onMovementEnded: readerMoved()
            // Back at the bottom however it got there (or nothing left to scroll): following.
            onAtYEndChanged: {
                if (atYEnd && !reading)
                    view.session.paused = false
            }
            Keys.onUpPressed: scrollBy(-20)
            Keys.onDownPressed: scrollBy(20)
            Keys.onPressed: (event) => {
                if (event.key === Qt.Key_PageUp || event.key === Qt.Key_PageDown) {
                    scrollBy((event.key === Qt.Key_PageUp ? -1 : 1) * (height - 20))
                    event.accepted = true
                } else if (event.key === Qt.Key_Home) {
                    view.session.paused = true
                    positionViewAtBeginning()
                    readerMoved()
                    event.accepted = true
                } else if (event.key === Qt.Key_End) {
                    positionViewAtEnd()
                    readerMoved()
                    event.accepted = true
                }
            }

            Connections {
                target: view.session.lines
                function onRowsInserted() { lines.pinToBottom() }
                // The view settles at the top after a reset, after this handler (even a
                // forced layout here does not hold): pinned once it has.
                function onModelReset() { repin.restart() }
            }
            Timer {
                id: repin
                interval: 0
                onTriggered: lines.pinToBottom()
            }

            delegate: TextEdit {
                required property string line
                required property int level
                width: ListView.view.width - scrollBar.width
                text: line
                textFormat: TextEdit.PlainText
                readOnly: true
                selectByMouse: true
                activeFocusOnPress: false
                wrapMode: TextEdit.WrapAtWordBoundaryOrAnywhere
                color: level === LogLevel.Error ? Theme.logError
                       : level === LogLevel.Warning ? Theme.logWarning : Theme.logText
                selectionColor: Theme.success
                font.family: "monospace"
                font.pixelSize: Theme.textSize(12)
                Accessible.role: Accessible.ListItem
                Accessible.name: (level === LogLevel.Error ? "Error: "
                                  : level === LogLevel.Warning ? "Warning: " : "") + line
            }
        }
    }

    PlainLabel {
        objectName: "logStatus"
        Layout.fillWidth: true
        visible: text !== ""
        text: view.session.status
        color: Theme.muted
        font.pixelSize: Theme.textSize(12)
        elide: Text.ElideRight
    }
}
