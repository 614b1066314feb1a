import QtQuick
import QuorbixNet

// Rows one under the other inside a rounded, outlined box.
Rectangle {
    id: group
    default property alias rows: column.data
    width: parent ? parent.width : implicitWidth
    implicitHeight: column.implicitHeight
    radius: AppTheme.radiusMedium
    color: SettingsKit.groupFill
    border.color: SettingsKit.groupOutline
    clip: true

    Column {
        id: column
        width: parent.width
    }
}
