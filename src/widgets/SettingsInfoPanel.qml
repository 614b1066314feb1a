import QtQuick
import QuorbixNet

// An inline message: information, warning or caution, with an optional heading and actions.
Rectangle {
    id: panel
    enum Variant { Info, Warning, Caution }
    property int variant: SettingsInfoPanel.Info
    property string message: ""
    property string heading: ""
    // Larger type, for a TV screen read from across the room.
    property bool large: false
    default property alias actions: actionRow.data
    readonly property color tone: variant === SettingsInfoPanel.Info ? AppTheme.accent : SettingsKit.warningText
    width: parent ? parent.width : implicitWidth
    implicitHeight: column.implicitHeight + 2 * SettingsKit.padding(AppTheme.spacingMd)
    radius: AppTheme.radiusSmall
    color: SettingsKit.withAlpha(tone, variant === SettingsInfoPanel.Caution ? 0.08 : 0.10)
    border.color: SettingsKit.withAlpha(tone, variant === SettingsInfoPanel.Caution ? 0.20 : 0.30)
    Accessible.name: message

    Column {
        id: column
        x: SettingsKit.padding(AppTheme.spacingMd)
        y: SettingsKit.padding(AppTheme.spacingMd)
        width: panel.width - 2 * x
        spacing: AppTheme.spacingXs
        Text {
            textFormat: Text.PlainText
            width: parent.width
            visible: panel.heading.length > 0
            text: panel.heading
            color: AppTheme.textPrimary
            font.pixelSize: SettingsKit.fontSize(panel.large ? AppTheme.fontHeadline : AppTheme.fontBody)
            font.weight: Font.DemiBold
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignLeft
        }
        Row {
            width: parent.width
            spacing: AppTheme.spacingSm
            Text {
                textFormat: Text.PlainText
                id: mark
                text: panel.variant === SettingsInfoPanel.Info ? "ⓘ" : "⚠"
                color: panel.tone
                font.pixelSize: SettingsKit.iconSize(panel.large ? AppTheme.fontHeadline : AppTheme.fontBody + 2)
            }
            Text {
                textFormat: Text.PlainText
                width: parent.width - mark.width - parent.spacing
                text: panel.message
                color: panel.variant === SettingsInfoPanel.Info ? AppTheme.textSecondary : SettingsKit.warningText
                font.pixelSize: SettingsKit.fontSize(panel.large ? AppTheme.fontTitle : AppTheme.fontCaption)
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignLeft
            }
        }
        Flow {
            id: actionRow
            width: parent.width
            spacing: AppTheme.spacingSm
            visible: children.length > 0
        }
    }
}
