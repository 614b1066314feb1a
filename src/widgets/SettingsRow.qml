import QtQuick
import QuorbixNet

// One row of a settings card: label and optional subtitle at the start edge, a control at the end.
// A locked field shows why it cannot be changed instead of the subtitle.
Item {
    id: row
    property string label: ""
    property string subtitle: ""
    property bool locked: false
    property string lockedReason: ""
    default property alias trailing: end.data
    width: parent ? parent.width : implicitWidth
    implicitHeight: Math.max(texts.implicitHeight, end.childrenRect.height, AppTheme.controlHeight) + AppTheme.spacingSm
    enabled: !locked

    Column {
        id: texts
        anchors.left: parent.left
        anchors.right: end.left
        anchors.rightMargin: AppTheme.spacingMd
        anchors.verticalCenter: parent.verticalCenter
        spacing: AppTheme.spacingXxs
        Text {
            textFormat: Text.PlainText
            width: parent.width
            text: row.label
            color: AppTheme.textPrimary
            font.pixelSize: AppTheme.fontBody
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignLeft
        }
        Text {
            textFormat: Text.PlainText
            width: parent.width
            readonly property string shown: row.locked && row.lockedReason.length > 0 ? row.lockedReason : row.subtitle
            visible: shown.length > 0
            text: shown
            color: AppTheme.textSecondary
            font.pixelSize: AppTheme.fontSmall
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignLeft
        }
    }
    Item {
        id: end
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        width: childrenRect.width
        height: childrenRect.height
    }
}
