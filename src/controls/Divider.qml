import QtQuick
import QtQuick.Layouts
import Kavrel

Rectangle {
    Layout.fillWidth: true
    implicitHeight: 1
    color: Theme.lightGrey
}
