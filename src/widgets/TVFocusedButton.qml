import QtQuick
import QtQuick.Controls.Basic
import QuorbixNet

// The application's shared button: rounded, outlined, or filled with a colour (the primary colour
// unless one is given).
Button {
    id: button
    property bool filled: false
    property color fillColor: AppTheme.primary
    property color labelColor: filled ? AppTheme.onAccent : AppTheme.textPrimary
    property bool compact: false
    leftPadding: compact ? 12 : 20
    rightPadding: compact ? 12 : 20
    contentItem: Text {
        text: button.text
        color: button.labelColor
        font.pixelSize: 14
        font.weight: Font.DemiBold
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    background: Rectangle {
        implicitHeight: 40
        implicitWidth: 88
        radius: 12
        color: button.filled ? button.fillColor : AppTheme.transparent
        border.width: button.filled ? 0 : 1
        border.color: button.filled ? AppTheme.transparent : AppTheme.divider
        opacity: button.down ? 0.8 : 1
    }
}
