import QtQuick
import QtQuick.Controls
import Kavrel

// One container's log lines: selectable, read-only text in a logs dialog, made for one
// answer and gone when closed.
LogsDialog {
    id: dialog
    objectName: "containerLogsDialog"
    property string logText
    onClosed: destroy()
    // Qt 6.4's qmllint does not see the document's ids inside the content component, and
    // binding it to the document (ComponentBehavior: Bound) stops LogsDialog loading it.
    // qmllint disable unqualified
    content: ScrollView {
        TextArea {
            objectName: "containerLogText"
            text: dialog.logText
            textFormat: TextEdit.PlainText
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.WrapAtWordBoundaryOrAnywhere
            padding: 0
            background: null
            font.family: "monospace"
            font.pixelSize: 12
            Accessible.name: "Container log"
        }
    }
    // qmllint enable unqualified
}
