import QtQuick
import QtQuick.Controls.Basic
import QuorbixNet

// A password field of the sheet with its own show/hide switch and its validation line.
Row {
    id: row
    property string fieldName
    property string label
    property bool shown: false
    property string value
    property string error
    signal edited(string value)
    signal toggled()
    signal accepted()
    width: parent ? parent.width : implicitWidth
    spacing: AppTheme.spacingXs
    FormField {
        width: row.width - eye.width - row.spacing
        fieldName: row.fieldName
        placeholderText: row.label
        echoMode: row.shown ? TextInput.Normal : TextInput.Password
        text: row.value
        error: row.error
        enabled: row.enabled
        onTextChanged: row.edited(text)
        onAccepted: row.accepted()
    }
    ToolButton {
        id: eye
        objectName: row.fieldName + "Visibility"
        height: AppTheme.controlHeight
        text: row.shown ? "\u25C9" : "\u25CB"
        contentItem: ControlLabel { control: eye; color: eye.visualFocus ? eye.palette.highlight : eye.palette.buttonText }
        font.pixelSize: AppTheme.fontTitle
        Accessible.name: row.shown ? L10n.hidePassword : L10n.showPassword
        onClicked: row.toggled()
    }
}
