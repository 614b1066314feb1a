import QtQuick
import QuorbixNet

// The caption of a setting the remote configuration forces: a lock and why, wrapping as needed.
Row {
    id: label
    property string text: ""
    property color color: AppTheme.textSecondary
    property real iconSize: SettingsKit.iconSize(14)
    property real fontSize: SettingsKit.fontSize(12)
    width: parent ? parent.width : implicitWidth
    spacing: AppTheme.spacingXs
    visible: text.length > 0

    LockGlyph {
        size: label.iconSize
        color: label.color
        anchors.verticalCenter: caption.lineCount > 1 ? undefined : parent.verticalCenter
    }
    Text {
        textFormat: Text.PlainText
        id: caption
        width: label.width - label.iconSize - label.spacing
        text: label.text
        color: label.color
        font.pixelSize: label.fontSize
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignLeft
    }
}
