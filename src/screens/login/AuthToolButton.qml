import QtQuick
import QuorbixNet

// A square button beside a sign-in field, with the field's height, corners, fill and border, so
// that the two read as one control in either theme. Shows its text, or an eye when `eye` is set.
// Made of Qt Quick items only, like the rest of the signed-out screens.
Item {
    id: button
    property var metrics
    property string text
    property bool eye: false
    property bool eyeOpen: false
    readonly property bool hovered: hover.hovered
    readonly property bool down: tap.pressed
    signal clicked()
    height: metrics.fieldHeight
    width: metrics.fieldHeight
    activeFocusOnTab: true
    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.onPressAction: button.clicked()
    Keys.onSpacePressed: button.clicked()
    Keys.onReturnPressed: button.clicked()

    Rectangle {
        anchors.fill: parent
        radius: button.metrics.fieldRadius
        color: button.down ? Qt.tint(AppTheme.surface, SettingsKit.withAlpha(AppTheme.accent, 0.14)) : AppTheme.surface
        border.width: button.activeFocus ? 2 : 1
        border.color: button.activeFocus || button.hovered ? AppTheme.accent : AppTheme.divider
    }
    Text {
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
    HoverHandler { id: hover; cursorShape: Qt.PointingHandCursor }
    TapHandler { id: tap; onTapped: button.clicked() }
}
