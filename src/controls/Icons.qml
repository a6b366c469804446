pragma Singleton
import QtQuick
import Kavrel

// Glyphs of the Material Icons font (codepoints from the font package's list).
QtObject {
    readonly property string family: "Material Icons"
    readonly property string adminPanelSettings: "\uef3d"
    readonly property string router: "\ue328"
    readonly property string link: "\ue157"
    readonly property string linkOff: "\ue16f"
    readonly property string power: "\ue63c"
    readonly property string powerOff: "\ue8ac"
    readonly property string restart: "\uf053"
    readonly property string warning: "\ue002"
    readonly property string errorOutline: "\ue001"
    readonly property string checkCircle: "\ue86c"
    readonly property string systemUpdate: "\ue62a"
    readonly property string download: "\uf090"
    readonly property string containers: "\ue1a1"
    readonly property string monitorHeart: "\ueaa2"
    readonly property string memory: "\ue322"
    readonly property string speed: "\ue9e4"
    readonly property string thermostat: "\uf076"
    readonly property string storage: "\ue1db"
    readonly property string album: "\ue019"
    readonly property string calendarToday: "\ue935"
    readonly property string warningAmber: "\uf083"
    readonly property string expandLess: "\ue5ce"
    readonly property string expandMore: "\ue5cf"
    readonly property string settings: "\ue8b8"
    readonly property string cancel: "\ue5c9"
    readonly property string playArrow: "\ue037"
    readonly property string stop: "\ue047"
    readonly property string refresh: "\ue5d5"
    readonly property string description: "\ue873"
    readonly property string showChart: "\ue6e1"
    readonly property string check: "\ue5ca"
}
