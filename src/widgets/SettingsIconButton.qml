import QtQuick
import QtQuick.Controls.Basic
import QuorbixNet

// A small flat button with a glyph: no fill until pressed.
ToolButton {
    id: button
    property color glyphColour: AppTheme.textPrimary
    contentItem: Text {
        textFormat: Text.PlainText
        text: button.text
        color: button.glyphColour
        opacity: button.enabled ? 1 : 0.35
        font.pixelSize: SettingsKit.fontSize(AppTheme.fontBody + 2)
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
    background: Rectangle {
        implicitWidth: AppTheme.spacingHuge
        implicitHeight: AppTheme.spacingHuge
        radius: AppTheme.radiusSmall
        color: button.down ? SettingsKit.withAlpha(button.glyphColour, 0.12) : AppTheme.transparent
    }
}
