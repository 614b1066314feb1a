import QtQuick
import QuorbixNet

// A remote-control button: a focusable tile with a label, outlined or filled.
TVFocusWidget {
    id: tile
    property string text: ""
    property bool filled: false
    property color fillColor: AppTheme.primary
    property color labelColor: filled ? AppTheme.labelOn(fillColor) : AppTheme.textPrimary
    property real fontSize: AppTheme.fontTitle
    width: label.implicitWidth + 2 * AppTheme.spacingXl
    height: AppTheme.controlHeight

    Rectangle {
        width: tile.width
        height: tile.height
        radius: tile.radius
        color: tile.filled ? (tile.enabled ? tile.fillColor : AppTheme.inactiveFill) : AppTheme.transparent
        border.width: tile.filled ? 0 : 2
        border.color: tile.filled ? AppTheme.transparent : AppTheme.divider
        Text {
            textFormat: Text.PlainText
            id: label
            anchors.centerIn: parent
            text: tile.text
            color: tile.enabled ? tile.labelColor : (tile.filled ? AppTheme.labelOn(AppTheme.inactiveFill) : AppTheme.textSecondary)
            font.pixelSize: tile.fontSize
            font.weight: tile.filled ? Font.DemiBold : Font.Normal
        }
    }
}
