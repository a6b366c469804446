import QtQuick
import QtQuick.Templates as T

// What every button the dashboard draws itself shares: Tab stops at it, and Space, Enter
// and a screen reader's press do what a click does. Its look is the subclass's.
// Qt 6.4's bridge answers a reader's press on a button only through this handler: without
// it the press reports success and nothing happens.
T.AbstractButton {
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding
    focusPolicy: Qt.StrongFocus
    Accessible.name: text

    Accessible.onPressAction: clicked()
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()
}
