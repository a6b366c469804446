import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Kavrel

// The dashboard's card: elevation 2, corner radius 16.
Pane {
    padding: 20
    background: Surface {
        radius: 16
        color: Theme.surface
    }
}
