import QtQuick
import QtQuick.Controls.Basic
import QuorbixNet

// A square button beside a sign-in field, with the field's height, corners, fill and border, so
// that the two read as one control in either theme. Shows its text, or an eye when `eye` is set.
ToolButton {
    id: button
    property var metrics
    property bool eye: false
    property bool eyeOpen: false
    height: metrics.fieldHeight
    width: metrics.fieldHeight
    font.pixelSize: metrics.iconSize
    hoverEnabled: true
    contentItem: Item {
        Text {
            anchors.centerIn: parent
            visible: !button.eye
            text: button.text
            font: button.font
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
    background: Rectangle {
        radius: button.metrics.fieldRadius
        color: button.down ? Qt.tint(AppTheme.surface, Qt.rgba(AppTheme.accent.r, AppTheme.accent.g, AppTheme.accent.b, 0.14)) : AppTheme.surface
        border.width: button.visualFocus ? 2 : 1
        border.color: button.visualFocus || button.hovered ? AppTheme.accent : AppTheme.divider
    }
}
