import QtQuick
import QtQuick.Controls.Basic
import QuorbixNet

// A text field with its validation line beneath. `fieldName` is the text field's objectName (what
// automation types into); the line is `<fieldName>Error`.
Column {
    id: field
    property alias text: input.text
    property alias placeholderText: input.placeholderText
    property alias echoMode: input.echoMode
    property alias inputMethodHints: input.inputMethodHints
    property alias input: input
    property string error: ""
    property string fieldName: ""
    signal accepted()
    width: parent ? parent.width : implicitWidth
    spacing: AppTheme.spacingXs

    TextField {
        id: input
        objectName: field.fieldName
        width: parent.width
        implicitHeight: AppTheme.controlHeight
        font.pixelSize: AppTheme.fontBody
        // Drawn in the theme's colours: the style's own white box stood out on dark cards.
        color: AppTheme.textPrimary
        placeholderTextColor: AppTheme.textSecondary
        selectionColor: AppTheme.accent
        selectedTextColor: AppTheme.labelOn(AppTheme.accent)
        background: Rectangle {
            radius: AppTheme.radiusMedium
            color: AppTheme.surfaceVariant
            border.width: input.activeFocus ? 2 : 1
            border.color: input.activeFocus ? AppTheme.accent : (field.error.length > 0 ? AppTheme.error : AppTheme.divider)
        }
        onAccepted: field.accepted()
        Accessible.name: field.placeholderText
        Accessible.description: field.error
    }
    ErrorLine {
        objectName: field.fieldName.length > 0 ? field.fieldName + "Error" : ""
        text: field.error
    }
}
