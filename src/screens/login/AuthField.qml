import QtQuick
import QtQuick.Controls.Basic
import QuorbixNet

// One text field of the sign-in form: the height, text size and corners of the form's metrics.
TextField {
    id: field
    property var metrics
    // Called with the text whenever it changes (typed, pasted or set by automation).
    signal edited(string value)
    implicitHeight: metrics.fieldHeight
    font.pixelSize: metrics.fieldTextSize
    inputMethodHints: Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
    selectByMouse: true
    horizontalAlignment: TextInput.AlignLeft
    color: AppTheme.textPrimary
    placeholderTextColor: AppTheme.textSecondary
    background: Rectangle {
        radius: field.metrics.fieldRadius
        color: AppTheme.surface
        border.width: field.activeFocus ? 2 : 1
        border.color: field.activeFocus ? AppTheme.accent : AppTheme.divider
    }
    onTextChanged: field.edited(text)
}
