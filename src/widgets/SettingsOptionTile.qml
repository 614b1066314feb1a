import QtQuick
import QuorbixNet

// One choice of a radio group drawn as a tile: title and description, outlined while selected.
Rectangle {
    id: tile
    property string title: ""
    property string description: ""
    property bool selected: false
    signal picked()
    width: parent ? parent.width : implicitWidth
    implicitHeight: column.implicitHeight + 2 * AppTheme.spacingSm
    radius: AppTheme.radiusMedium
    color: selected ? SettingsKit.withAlpha(AppTheme.accent, 0.10) : AppTheme.transparent
    border.width: selected ? 2 : 1
    border.color: selected ? AppTheme.accent : SettingsKit.groupOutline
    opacity: enabled ? 1 : SettingsKit.lockedOpacity
    Accessible.role: Accessible.RadioButton
    Accessible.checked: selected
    Accessible.name: title

    MouseArea {
        anchors.fill: parent
        enabled: tile.enabled
        onClicked: tile.picked()
    }
    Row {
        id: column
        x: AppTheme.spacingMd
        y: AppTheme.spacingSm
        width: tile.width - 2 * x
        spacing: AppTheme.spacingSm
        Rectangle {
            width: AppTheme.spacingLg
            height: width
            radius: width / 2
            color: AppTheme.transparent
            border.width: 2
            border.color: tile.selected ? AppTheme.accent : AppTheme.textSecondary
            anchors.verticalCenter: parent.verticalCenter
            Rectangle {
                anchors.centerIn: parent
                visible: tile.selected
                width: parent.width / 2
                height: width
                radius: width / 2
                color: AppTheme.accent
            }
        }
        Column {
            width: column.width - AppTheme.spacingLg - column.spacing
            spacing: AppTheme.spacingXxs
            Text {
                textFormat: Text.PlainText
                width: parent.width
                text: tile.title
                color: AppTheme.textPrimary
                font.pixelSize: SettingsKit.fontSize(AppTheme.fontBody + 1)
                font.weight: tile.selected ? Font.DemiBold : Font.Normal
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignLeft
            }
            Text {
                textFormat: Text.PlainText
                width: parent.width
                visible: text.length > 0
                text: tile.description
                color: AppTheme.textSecondary
                font.pixelSize: SettingsKit.fontSize(AppTheme.fontCaption)
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignLeft
            }
        }
    }
}
