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
        onAccepted: field.accepted()
    }
    ErrorLine {
        objectName: field.fieldName.length > 0 ? field.fieldName + "Error" : ""
        text: field.error
    }
}
