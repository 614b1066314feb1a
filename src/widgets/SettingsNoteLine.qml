import QtQuick
import QuorbixNet

// The note under a setting that has no effect now (italic, dimmer) or applies only in some modes.
Row {
    id: note
    property string text: ""
    property bool inert: false
    width: parent ? parent.width : implicitWidth
    spacing: AppTheme.spacingXs
    visible: text.length > 0
    Text {
        textFormat: Text.PlainText
        id: mark
        text: "ⓘ"
        color: AppTheme.textSecondary
        font.pixelSize: SettingsKit.fontSize(AppTheme.fontSmall)
    }
    Text {
        textFormat: Text.PlainText
        width: note.width - mark.width - note.spacing
        text: note.text
        color: AppTheme.textSecondary
        font.italic: note.inert
        font.pixelSize: SettingsKit.fontSize(AppTheme.fontSmall)
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignLeft
    }
}
