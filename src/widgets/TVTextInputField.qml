import QtQuick
import QtQuick.Controls.Basic
import QuorbixNet

// A text field for remote controls. With `tv` set: a focusable box with the label and value; Select
// opens the remote-control text dialog. Otherwise a standard text field.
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
        dialog.openWith(root.value)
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
                    textFormat: Text.PlainText
                    width: parent.width
                    text: root.label
                    color: AppTheme.mutedText
                    font.pixelSize: AppTheme.fontBody
                    horizontalAlignment: Text.AlignLeft
                }
                Text {
                    textFormat: Text.PlainText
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

    TVTextInputDialog {
        id: dialog
        title: root.label
        description: root.helperText
        obscureText: root.obscureText
        inputMethodHints: root.inputMethodHints
        validator: root.validator
        onAnswered: text => { if (text !== root.value) root.edited(text) }
        onClosed: if (root.tv) box.forceActiveFocus()
    }
}
