import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Kavrel

// The dashboard's dialogs: Material's, on a surface whose shadow every renderer draws (its
// own is a layer effect, which the software renderer leaves out together with the surface).
Dialog {
    id: dialog
    background: Surface {
        elevation: 24
        radius: 2
        color: dialog.Material.dialogColor
    }
}
