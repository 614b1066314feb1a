import QtQuick
import QuorbixNet

// One text field of the sign-in form: the height, text size and corners of the form's metrics.
// Made of Qt Quick's own text input, so that the signed-out screens load no control library.
TextInput {
    id: field
    property var metrics
    property string placeholderText
    // Called with the text whenever it changes (typed, pasted or set by automation).
    signal edited(string value)
    height: metrics.fieldHeight
    leftPadding: AppTheme.spacingSm + 2
    rightPadding: AppTheme.spacingSm + 2
    verticalAlignment: TextInput.AlignVCenter
    horizontalAlignment: TextInput.AlignLeft
    font.pixelSize: metrics.fieldTextSize
    color: AppTheme.textPrimary
    selectionColor: AppTheme.accent
    selectedTextColor: AppTheme.onAccent
    inputMethodHints: Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
    selectByMouse: true
    activeFocusOnTab: true
    clip: true
    onTextChanged: field.edited(text)
    // A reader's editable text named by the field's label (a password field reads as a password).
    Accessible.role: Accessible.EditableText
    Accessible.name: placeholderText

    Rectangle {
        z: -1
        anchors.fill: parent
        radius: field.metrics.fieldRadius
        color: AppTheme.surface
        border.width: field.activeFocus ? 2 : 1
        border.color: field.activeFocus ? AppTheme.accent : AppTheme.divider
    }
    Text {
        textFormat: Text.PlainText
        anchors.fill: parent
        leftPadding: field.leftPadding
        rightPadding: field.rightPadding
        verticalAlignment: Text.AlignVCenter
        horizontalAlignment: field.effectiveHorizontalAlignment
        visible: field.text.length === 0 && field.preeditText.length === 0
        text: field.placeholderText
        color: AppTheme.textSecondary
        font: field.font
        elide: Text.ElideRight
    }
    HoverHandler { cursorShape: Qt.IBeamCursor }
}
