import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import QuorbixNet

// Text entry for remote controls: the editor stays read-only until Select or Enter (only then is the
// on-screen keyboard asked for), so moving focus over it never pops a keyboard up. The text is checked
// on every change and on submit; only a valid submit closes it (`answered`). A tap outside does not
// close it.
Popup {
    id: dialog
    property string title: ""
    property string description: ""
    property bool obscureText: false
    property int inputMethodHints: Qt.ImhNone
    property var validator: null        // function(text) -> error text, or "" when valid
    // A valid submit: the text as typed; any other close: dismissed.
    signal answered(string text)
    signal dismissed()
    objectName: "tvTextDialog"
    property bool editing: false
    property string errorText: ""
    property bool valid: true
    property bool confirmed: false
    parent: T.Overlay.overlay
    anchors.centerIn: parent
    width: (parent ? parent.width : 800) * 0.5
    modal: true
    // A reader's dialog: named by its title, described by its message, modal.
    AccessibleState.name: dialog.title
    focus: true
    // Escape is the editor's: it leaves typing first.
    closePolicy: Popup.NoAutoClose
    padding: AppTheme.spacingXxl
    T.Overlay.modal: Rectangle { color: AppTheme.barrier }
    background: Rectangle {
        color: AppTheme.cardColor
        radius: AppTheme.radiusLarge
    }

    onOpened: {
        confirmed = false
        editorRegion.forceActiveFocus()
        Qt.inputMethod.hide()
    }
    onClosed: {
        Qt.inputMethod.hide()
        editing = false
        const answer = confirmed ? editor.text : undefined
        confirmed = false
        if (answer !== undefined) answered(answer)
        else dismissed()
    }
    function openWith(text) {
        editor.text = text
        editing = false
        errorText = ""
        valid = true
        open()
    }
    function validate() {
        const message = dialog.validator ? dialog.validator(editor.text) : ""
        errorText = message ? message : ""
        valid = errorText.length === 0
    }
    function submit() {
        validate()
        if (valid) {
            confirmed = true
            close()
        }
    }
    function stopEditing() {
        Qt.inputMethod.hide()
        editing = false
        editorRegion.forceActiveFocus()
    }

    contentItem: Column {
        spacing: AppTheme.spacingLg
        Text {
            textFormat: Text.PlainText
            width: parent.width
            text: dialog.title
            color: AppTheme.textPrimary
            font.pixelSize: AppTheme.fontHeadline
            font.weight: Font.Bold
            horizontalAlignment: Text.AlignLeft
        }
        Text {
            textFormat: Text.PlainText
            width: parent.width
            visible: dialog.description.length > 0
            text: dialog.description
            color: AppTheme.mutedText
            font.pixelSize: AppTheme.fontBody
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignLeft
        }
        FocusScope {
            id: editorRegion
            objectName: "tvTextEditorRegion"
            width: parent.width
            height: editor.implicitHeight
            Keys.onPressed: (event) => {
                event.accepted = false
                if (event.isAutoRepeat) return
                switch (event.key) {
                case Qt.Key_Down:
                    if (dialog.editing) dialog.stopEditing()
                    cancelButton.forceActiveFocus(Qt.TabFocusReason)
                    break
                case Qt.Key_Up:
                    if (dialog.editing) return
                    break
                case Qt.Key_Select:
                case Qt.Key_Enter:
                case Qt.Key_Return:
                    if (dialog.editing) {
                        dialog.submit()
                    } else {
                        dialog.editing = true
                        editor.forceActiveFocus()
                        Qt.inputMethod.show()
                    }
                    break
                case Qt.Key_Escape:
                case Qt.Key_Back:
                    if (dialog.editing) dialog.stopEditing()
                    else dialog.close()
                    break
                default:
                    return
                }
                event.accepted = true
            }
            TextField {
                id: editor
                objectName: "tvTextEditor"
                width: parent.width
                readOnly: !dialog.editing
                echoMode: dialog.obscureText ? TextInput.Password : TextInput.Normal
                passwordCharacter: "\u2022"
                inputMethodHints: dialog.inputMethodHints
                placeholderText: dialog.editing ? L10n.tvTextInputTypeHere : L10n.tvTextInputPressToType
                font.pixelSize: AppTheme.fontHeadline
                onTextEdited: dialog.validate()
                background: Rectangle {
                    radius: AppTheme.radiusSmall
                    color: AppTheme.surfaceVariant
                    border.width: editorRegion.activeFocus ? 5 : 3
                    border.color: dialog.errorText.length > 0 ? AppTheme.error
                                  : editorRegion.activeFocus && dialog.editing ? AppTheme.statusConnected : AppTheme.accent
                }
            }
        }
        Text {
            textFormat: Text.PlainText
            objectName: "tvTextError"
            width: parent.width
            visible: dialog.errorText.length > 0
            text: dialog.errorText
            color: AppTheme.error
            font.pixelSize: AppTheme.fontSmall
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignLeft
        }
        Row {
            anchors.right: parent.right
            spacing: AppTheme.spacingLg
            TVTileButton {
                id: cancelButton
                objectName: "tvTextCancel"
                tv: true
                text: L10n.cancel
                fontSize: AppTheme.fontBody
                onSelected: dialog.close()
            }
            TVTileButton {
                objectName: "tvTextOk"
                tv: true
                filled: true
                fillColor: dialog.valid ? AppTheme.primary : AppTheme.inactiveFill
                text: L10n.ok
                fontSize: AppTheme.fontBody
                onSelected: dialog.submit()
            }
        }
    }
}
