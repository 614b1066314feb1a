import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import QuorbixNet

// A text field for remote controls. With `tv` set: a focusable box with the label and value; Select
// opens a dialog whose editor stays read-only until Select or Enter (only then is the on-screen
// keyboard asked for), so moving focus over a field never pops a keyboard up. Otherwise a standard
// text field.
FocusScope {
    id: root
    property bool tv: ViewContext.isTV
    property string label: ""
    property string value: ""
    property string hint: ""
    property string helperText: ""
    property bool obscureText: false
    property int inputMethodHints: Qt.ImhNone
    property var validator: null        // function(text) -> error text, or "" when valid
    // Up and Down go to the previous and next control in tab order instead of by direction.
    property bool followTraversalOrder: false
    readonly property alias dialogOpen: dialog.visible
    // Told of a new value only: a cancelled dialog or unchanged text tells nothing.
    signal edited(string value)

    implicitWidth: 320
    implicitHeight: tv ? 80 : field.implicitHeight
    activeFocusOnTab: tv

    function showInputDialog() {
        if (!root.enabled || dialog.visible) return
        editor.text = root.value
        dialog.editing = false
        dialog.errorText = ""
        dialog.valid = true
        dialog.open()
    }

    // Off a TV.
    TextField {
        id: field
        objectName: "tvTextFieldStandard"
        visible: !root.tv
        anchors.fill: parent
        text: root.value
        placeholderText: root.hint
        echoMode: root.obscureText ? TextInput.Password : TextInput.Normal
        inputMethodHints: root.inputMethodHints
        onTextEdited: root.edited(text)
    }

    // On a TV.
    TVFocusWidget {
        id: box
        objectName: "tvTextFieldBox"
        visible: root.tv
        tv: root.tv
        anchors.fill: parent
        focus: root.tv
        enabled: root.enabled
        enableArrowNavigation: !root.followTraversalOrder
        onSelected: root.showInputDialog()
        keyFilter: root.followTraversalOrder ? root.traversalKeys : null

        Rectangle {
            width: box.width
            height: box.height
            radius: AppTheme.radiusMedium
            color: AppTheme.surfaceVariant
            border.width: box.hasFocus ? 5 : 2
            border.color: box.hasFocus ? AppTheme.accent : AppTheme.divider
            opacity: root.enabled ? 1 : 0.5
            Column {
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.leftMargin: AppTheme.spacingLg
                anchors.rightMargin: AppTheme.spacingLg
                anchors.verticalCenter: parent.verticalCenter
                Text {
                    width: parent.width
                    text: root.label
                    color: AppTheme.mutedText
                    font.pixelSize: AppTheme.fontBody
                    horizontalAlignment: Text.AlignLeft
                }
                Text {
                    objectName: "tvTextFieldValue"
                    width: parent.width
                    // A hidden value shows eight bullets, whatever its length.
                    text: root.value.length === 0 ? root.hint
                          : root.obscureText ? "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022" : root.value
                    color: root.value.length === 0 ? AppTheme.mutedText : AppTheme.textPrimary
                    font.pixelSize: AppTheme.fontTitle
                    font.weight: root.value.length === 0 ? Font.Normal : Font.DemiBold
                    elide: Text.ElideRight
                    horizontalAlignment: Text.AlignLeft
                }
            }
        }
    }

    function traversalKeys(event) {
        if (event.isAutoRepeat) return "ignored"
        switch (event.key) {
        case Qt.Key_Down: box.nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason); return "handled"
        case Qt.Key_Up: box.nextItemInFocusChain(false).forceActiveFocus(Qt.BacktabFocusReason); return "handled"
        case Qt.Key_Left: box.moveFocus("left"); return "handled"
        case Qt.Key_Right: box.moveFocus("right"); return "handled"
        }
        return "ignored"
    }

    Popup {
        id: dialog
        objectName: "tvTextDialog"
        property bool editing: false
        property string errorText: ""
        property bool valid: true
        property bool confirmed: false
        parent: T.Overlay.overlay
        anchors.centerIn: parent
        width: (parent ? parent.width : 800) * 0.5
        modal: true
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
            if (confirmed && editor.text !== root.value) root.edited(editor.text)
            confirmed = false
            if (root.tv) box.forceActiveFocus()
        }
        function validate() {
            const message = root.validator ? root.validator(editor.text) : ""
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
                width: parent.width
                text: root.label
                color: AppTheme.textPrimary
                font.pixelSize: AppTheme.fontHeadline
                font.weight: Font.Bold
                horizontalAlignment: Text.AlignLeft
            }
            Text {
                width: parent.width
                visible: root.helperText.length > 0
                text: root.helperText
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
                    echoMode: root.obscureText ? TextInput.Password : TextInput.Normal
                    passwordCharacter: "\u2022"
                    inputMethodHints: root.inputMethodHints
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
                TVFocusWidget {
                    id: cancelButton
                    objectName: "tvTextCancel"
                    tv: true
                    width: cancelLabel.implicitWidth + 2 * AppTheme.spacingXl
                    height: AppTheme.controlHeight
                    onSelected: dialog.close()
                    Rectangle {
                        width: cancelButton.width
                        height: cancelButton.height
                        radius: AppTheme.radiusMedium
                        color: AppTheme.transparent
                        border.width: 1
                        border.color: AppTheme.divider
                        Text {
                            id: cancelLabel
                            anchors.centerIn: parent
                            text: L10n.cancel
                            color: AppTheme.textPrimary
                            font.pixelSize: AppTheme.fontBody
                        }
                    }
                }
                TVFocusWidget {
                    id: okButton
                    objectName: "tvTextOk"
                    tv: true
                    width: okLabel.implicitWidth + 2 * AppTheme.spacingXl
                    height: AppTheme.controlHeight
                    onSelected: dialog.submit()
                    Rectangle {
                        width: okButton.width
                        height: okButton.height
                        radius: AppTheme.radiusMedium
                        color: dialog.valid ? AppTheme.primary : AppTheme.inactiveFill
                        Text {
                            id: okLabel
                            anchors.centerIn: parent
                            text: L10n.ok
                            color: AppTheme.labelOn(parent.color)
                            font.pixelSize: AppTheme.fontBody
                            font.weight: Font.DemiBold
                        }
                    }
                }
            }
        }
    }
}
