import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Kavrel

// The dashboard's dialogs: Material's, on a surface whose shadow every renderer draws (its
// own is a layer effect, which the software renderer leaves out together with the surface).
// Each sets its title even where its header draws the words itself: Qt names the dialog's
// accessible node after the title, and a reader announces a dialog without one as nothing.
Dialog {
    id: dialog
    background: Surface {
        elevation: 24
        radius: 2
        color: dialog.Material.dialogColor
    }
}
