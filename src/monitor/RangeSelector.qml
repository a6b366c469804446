pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Templates as T
import Kavrel

// The history range as a segmented control: one segment per range, the selected one
// filled and ticked. Tab reaches each segment, Space or Enter picks it, the arrow keys
// pick the neighbour. Both history sections show one of these on the same field.
Rectangle {
    id: selector
    required property AdminDashboardState state
    readonly property real segmentHeight: Theme.textSize(32)

    implicitWidth: segments.implicitWidth
    implicitHeight: segmentHeight
    radius: segmentHeight / 2
    color: "transparent"
    border.color: Theme.outline
    Accessible.role: Accessible.Grouping
    Accessible.name: "History range"

    Row {
        id: segments
        anchors.fill: parent

        Repeater {
            id: repeater
            model: selector.state.timeRanges

            // A radio button to assistive technology; the choice itself lives in the field,
            // so the button never checks itself.
            T.RadioButton {
                id: segment
                required property string modelData
                required property int index
                readonly property bool selected: selector.state.selectedTimeRange === modelData
                readonly property bool first: index === 0
                readonly property bool last: index === repeater.count - 1

                objectName: "range" + modelData
                text: modelData
                checkable: false
                autoExclusive: false
                checked: selected
                focusPolicy: Qt.StrongFocus
                implicitWidth: label.implicitWidth + 48 // room for the tick, so that picking moves nothing
                implicitHeight: selector.segmentHeight
                Accessible.name: "Last " + modelData

                function pick(offset) {
                    const target = repeater.itemAt(index + offset);
                    if (!target)
                        return;
                    target.forceActiveFocus(Qt.TabFocusReason);
                    selector.state.selectTimeRange(selector.state.timeRanges[index + offset]);
                }
                onClicked: pick(0)
                // Left to Qt 6.4's bridge, a reader's press or toggle would flip `checked`
                // itself and pick nothing.
                Accessible.onPressAction: pick(0)
                Accessible.onToggleAction: pick(0)
                Keys.onReturnPressed: pick(0)
                Keys.onEnterPressed: pick(0)
                Keys.onLeftPressed: pick(-1)
                Keys.onRightPressed: pick(1)

                background: Item {
                    // The fill takes the control's rounded ends on the outer segments only.
                    Rectangle {
                        anchors.fill: parent
                        anchors.margins: 1
                        visible: segment.selected
                        radius: segment.first || segment.last ? height / 2 : 0
                        color: Theme.secondaryContainer
                        Rectangle {
                            visible: segment.first !== segment.last
                            width: parent.radius
                            height: parent.height
                            x: segment.first ? parent.width - width : 0
                            color: parent.color
                        }
                    }
                    Rectangle {
                        visible: !segment.first
                        width: 1
                        height: parent.height
                        color: Theme.outline
                    }
                    Rectangle {
                        objectName: "focusRing"
                        anchors.fill: parent
                        anchors.margins: 3
                        visible: segment.visualFocus
                        radius: height / 2
                        color: "transparent"
                        border.color: Theme.primary
                        border.width: 2
                    }
                }

                // The segment's width follows its label; a segment is always drawn anyway.
                contentItem: Item { // qmllint disable deferred-property-id
                    Row {
                        anchors.centerIn: parent
                        spacing: 4
                        Icon {
                            id: tick
                            visible: segment.selected
                            glyph: Icons.check
                            size: 16
                            color: Theme.onSurface
                            anchors.verticalCenter: parent.verticalCenter
                        }
                        PlainText {
                            id: label
                            text: segment.text
                            Accessible.ignored: true // the segment's own name
                            font.pixelSize: Theme.textSize(14)
                            font.weight: Font.Medium
                            color: Theme.onSurface
                            anchors.verticalCenter: parent.verticalCenter
                        }
                    }
                }
            }
        }
    }
}
