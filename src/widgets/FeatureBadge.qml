import QtQuick
import QuorbixNet

// The "Experimental" pill beside a setting's title.
Rectangle {
    id: badge
    readonly property var colours: AppTheme.badgeColors(SettingsKit.badgeTint)
    implicitWidth: label.implicitWidth + 2 * AppTheme.spacingSm
    implicitHeight: label.implicitHeight + AppTheme.spacingXs + AppTheme.spacingXxs
    radius: height / 2
    color: colours.background
    border.color: colours.border
    Accessible.name: label.text

    Text {
        textFormat: Text.PlainText
        id: label
        anchors.centerIn: parent
        text: L10n.featureBadgeExperimental
        color: badge.colours.foreground
        font.pixelSize: SettingsKit.fontSize(AppTheme.fontCaption)
        font.weight: Font.Bold
        Accessible.ignored: true
    }
}
