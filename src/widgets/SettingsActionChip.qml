import QtQuick
import QtQuick.Controls.Basic
import QuorbixNet

// A compact choice tinted by its action's colour (direct, proxy, block); no check mark.
Button {
    id: chip
    property color tint: AppTheme.primary
    readonly property var colours: (AppTheme.dark, SettingsKit.filterChip(tint, checked))
    checkable: true
    leftPadding: SettingsKit.padding(AppTheme.spacingMd)
    rightPadding: SettingsKit.padding(AppTheme.spacingMd)
    topPadding: SettingsKit.padding(AppTheme.spacingXs)
    bottomPadding: SettingsKit.padding(AppTheme.spacingXs)
    contentItem: Text {
        textFormat: Text.PlainText
        text: chip.text
        color: chip.colours.label
        font.pixelSize: SettingsKit.fontSize(AppTheme.fontCaption)
        font.weight: chip.checked ? Font.DemiBold : Font.Medium
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    background: Rectangle {
        implicitHeight: SettingsKit.padding(AppTheme.controlHeight * 0.7)
        radius: AppTheme.radiusSmall
        color: chip.colours.fill
        border.color: chip.colours.outline
        opacity: chip.down ? 0.8 : 1
    }
}
