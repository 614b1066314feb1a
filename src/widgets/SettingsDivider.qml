import QtQuick
import QuorbixNet

// The hairline between two rows of a settings group, inset from both sides.
Rectangle {
    x: AppTheme.spacingLg
    width: (parent ? parent.width : 0) - 2 * AppTheme.spacingLg
    height: 1
    color: SettingsKit.groupOutline
}
