import QtQuick
import QuorbixNet

// A lesser action: outlined, or flat (Button.flat: no border) for a text-like action under a form.
TVFocusedButton {
    id: button
    implicitHeight: AppTheme.controlHeight
    labelColor: flat ? AppTheme.accent : AppTheme.textPrimary
    background: Rectangle {
        implicitHeight: AppTheme.controlHeight
        implicitWidth: 88
        radius: AppTheme.radiusMedium
        color: button.flat && (button.hovered || button.down) ? AppTheme.divider : AppTheme.transparent
        border.width: button.flat ? 0 : 1
        border.color: AppTheme.divider
    }
}
