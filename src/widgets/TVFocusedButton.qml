import QtQuick
import QtQuick.Controls.Basic
import QuorbixNet

// The application's shared button: rounded, outlined, or filled with a colour (the primary colour
// unless one is given). A button that cannot act looks it: its fill turns grey and its label mutes.
Button {
    id: button
    property bool filled: false
    property color fillColor: AppTheme.primary
    // On a fill, white or the dark ink, whichever reads at 4.5:1.
    property color labelColor: filled ? AppTheme.labelOn(fillColor) : AppTheme.textPrimary
    // What is drawn: the colours above while the button can act, the inactive ones otherwise.
    readonly property color shownFill: enabled ? fillColor : AppTheme.inactiveFill
    readonly property color shownLabel: enabled ? labelColor : (filled ? AppTheme.labelOn(AppTheme.inactiveFill) : AppTheme.textSecondary)
    property bool compact: false
    leftPadding: compact ? AppTheme.spacingMd : AppTheme.spacingXl
    rightPadding: compact ? AppTheme.spacingMd : AppTheme.spacingXl
    contentItem: Text {
        textFormat: Text.PlainText
        text: button.text
        color: button.shownLabel
        font.pixelSize: AppTheme.fontBody
        font.weight: Font.DemiBold
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    background: Rectangle {
        implicitHeight: AppTheme.controlHeight
        implicitWidth: 88
        radius: AppTheme.radiusMedium
        color: button.filled ? button.shownFill : AppTheme.transparent
        border.width: button.filled ? 0 : 1
        border.color: button.filled ? AppTheme.transparent : AppTheme.divider
        opacity: button.down ? 0.8 : 1
    }
}
