import QtQuick
import QuorbixNet

// A status pill: the label the page chose, in the colours the theme derives from the status's base
// colour. Pages give the variant (StatusBadges.variantFromStatus of the status word) and the label;
// a chip with a colour of its own (a ticket's priority) gives the tint instead.
Rectangle {
    id: badge
    property int variant: StatusBadges.Unknown
    property string text: ""
    property string label: text
    property color tint: StatusBadges.baseColorFor(variant)
    // Read again when the theme's brightness changes.
    readonly property var colours: { AppTheme.dark; return AppTheme.badgeColors(badge.tint) }
    implicitWidth: caption.implicitWidth + 2 * AppTheme.spacingMd
    implicitHeight: caption.implicitHeight + AppTheme.spacingXs * 2
    radius: height / 2
    color: colours.background
    border.color: colours.border
    Accessible.role: Accessible.StaticText
    Accessible.name: label

    Text {
        textFormat: Text.PlainText
        id: caption
        anchors.centerIn: parent
        text: badge.label
        color: badge.colours.foreground
        font.pixelSize: AppTheme.fontCaption
        font.weight: Font.Bold
        Accessible.ignored: true
    }
}
