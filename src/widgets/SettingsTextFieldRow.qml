import QtQuick
import QuorbixNet

// A settings row whose control is a text field with a validation line under the row.
Column {
    id: row
    property string label: ""
    property alias text: field.text
    property alias placeholderText: field.placeholderText
    property alias error: field.error
    property bool locked: false
    property string lockedReason: ""
    signal accepted()
    width: parent ? parent.width : implicitWidth
    spacing: AppTheme.spacingXs
    enabled: !locked

    Text {
        textFormat: Text.PlainText
        width: parent.width
        text: row.label
        color: AppTheme.textPrimary
        font.pixelSize: AppTheme.fontBody
        horizontalAlignment: Text.AlignLeft
    }
    FormField {
        id: field
        onAccepted: row.accepted()
    }
    Text {
        textFormat: Text.PlainText
        width: parent.width
        visible: row.locked && row.lockedReason.length > 0
        text: row.lockedReason
        color: AppTheme.textSecondary
        font.pixelSize: AppTheme.fontSmall
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignLeft
    }
}
