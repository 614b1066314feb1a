import QtQuick
import QuorbixNet

// A square button beside a sign-in field, with the field's height, corners, fill and border, so
// that the two read as one control in either theme. Shows its text, or an eye when `eye` is set.
TapButton {
    id: button
    property var metrics
    property bool eye: false
    property bool eyeOpen: false
    height: metrics.fieldHeight
    width: metrics.fieldHeight

    Rectangle {
        anchors.fill: parent
        radius: button.metrics.fieldRadius
        color: button.down ? Qt.tint(AppTheme.surface, SettingsKit.withAlpha(AppTheme.accent, 0.14)) : AppTheme.surface
        border.width: button.activeFocus ? 2 : 1
        border.color: button.activeFocus || button.hovered ? AppTheme.accent : AppTheme.divider
    }
    Text {
        textFormat: Text.PlainText
        anchors.centerIn: parent
        visible: !button.eye
        text: button.text
        font.pixelSize: button.metrics.iconSize
        color: button.hovered ? AppTheme.accent : AppTheme.textSecondary
    }
    EyeGlyph {
        anchors.centerIn: parent
        visible: button.eye
        size: button.metrics.iconSize * 1.3
        open: button.eyeOpen
        color: button.hovered ? AppTheme.accent : AppTheme.textSecondary
    }
}
