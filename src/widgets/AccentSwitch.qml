import QtQuick
import QtQuick.Controls.Basic
import QuorbixNet

// The application's one switch: on is the accent-filled track with the knob at the end, off a
// grey track with the knob at the start, in both themes; disabled it fades.
Switch {
    id: control
    implicitWidth: indicator.implicitWidth + leftPadding + rightPadding
    indicator: Rectangle {
        implicitWidth: AppTheme.controlHeight * 1.4
        implicitHeight: AppTheme.controlHeight * 0.7
        x: control.leftPadding + (control.availableWidth - width) / 2
        y: control.topPadding + (control.availableHeight - height) / 2
        radius: height / 2
        opacity: control.enabled ? 1 : 0.45
        color: control.checked ? AppTheme.accent : AppTheme.inactiveFill
        Rectangle {
            readonly property real inset: AppTheme.spacingXxs
            width: parent.height - 2 * inset
            height: width
            radius: width / 2
            y: inset
            x: control.checked !== control.mirrored ? parent.width - width - inset : inset
            color: AppTheme.onAccent
            Behavior on x { NumberAnimation { duration: 120 } }
        }
    }
    contentItem: Item {}
}
