import QtQuick
import Kavrel

// One service's log: its journal followed where the Brain API serves it, otherwise the
// fixed lines; the session holds which, the view is the same.
LogView {
    objectName: "serviceLogsWidget"
    required property string serviceName
    logName: serviceName
}
