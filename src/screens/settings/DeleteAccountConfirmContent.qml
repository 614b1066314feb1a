import QtQuick
import QtQuick.Controls.Basic
import QuorbixNet

// The deletion's last step in the styled dialog: the address typed by hand (paste does nothing).
// The dialog's Delete button hands it what was typed; a mismatch is named under the field, the
// field takes the focus again and the dialog stays.
Column {
    id: content
    // The dialog's values: the address to type, the refusal's text and how many refusals there
    // were, the controller that filters edits, and the index of the action the "done" key takes.
    property var values: ({})
    // What the dialog's actions are handed.
    readonly property string answer: typed.text
    signal activate(int index)
    property string shownError: ""
    spacing: AppTheme.spacingMd
    // Each refusal shows its text and brings the focus back to the field.
    readonly property int refusals: values.refusals || 0
    onRefusalsChanged: {
        shownError = values.error || ""
        typed.input.forceActiveFocus()
    }
    Component.onCompleted: typed.input.forceActiveFocus()
    Rectangle {
        width: parent.width
        height: warningRow.implicitHeight + 2 * AppTheme.spacingMd
        radius: AppTheme.radiusMedium
        color: AppTheme.transparent
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: AppTheme.error
            opacity: 0.12
        }
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: AppTheme.transparent
            border.color: AppTheme.error
            opacity: 0.35
        }
        Row {
            id: warningRow
            anchors.fill: parent
            anchors.margins: AppTheme.spacingMd
            spacing: AppTheme.spacingSm
            Text {
                textFormat: Text.PlainText
                id: warnGlyph
                text: "\u26A0"
                color: AppTheme.error
                font.pixelSize: AppTheme.fontTitle
            }
            Text {
                textFormat: Text.PlainText
                width: parent.width - warnGlyph.width - AppTheme.spacingSm
                text: L10n.deleteAccountFinalConfirmWarning
                color: AppTheme.textPrimary
                font.pixelSize: AppTheme.fontBody
                font.weight: Font.Bold
                lineHeight: 1.4
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignLeft
            }
        }
    }
    Text {
        textFormat: Text.PlainText
        width: parent.width
        text: L10n.deleteAccountTypeEmailPrompt
        color: AppTheme.textPrimary
        font.pixelSize: AppTheme.fontBody
        font.weight: Font.DemiBold
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignLeft
    }
    Rectangle {
        width: parent.width
        height: expected.implicitHeight + 2 * AppTheme.spacingSm
        radius: AppTheme.radiusMedium
        color: AppTheme.surfaceVariant
        border.color: AppTheme.divider
        Text {
            textFormat: Text.PlainText
            id: expected
            objectName: "deleteConfirmExpected"
            anchors.fill: parent
            anchors.margins: AppTheme.spacingSm
            text: content.values.expected || ""
            color: AppTheme.textPrimary
            font.pixelSize: AppTheme.fontBody
            font.weight: Font.Bold
            font.letterSpacing: 0.2
            wrapMode: Text.WrapAnywhere
            horizontalAlignment: Text.AlignLeft
        }
    }
    Text {
        textFormat: Text.PlainText
        width: parent.width
        text: L10n.email
        color: AppTheme.textSecondary
        font.pixelSize: AppTheme.fontSmall
        horizontalAlignment: Text.AlignLeft
    }
    FormField {
        id: typed
        fieldName: "deleteConfirmField"
        placeholderText: L10n.enterYourEmail
        inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
        error: content.shownError
        property string kept: ""
        Component.onCompleted: input.selectByMouse = false
        onTextChanged: if (text.length === 0) kept = ""
        // The "done" key checks the address as the Delete button does.
        onAccepted: content.activate(content.values.submitAction !== undefined ? content.values.submitAction : -1)
    }
    // A paste, a drop or a completion of several characters is undone; typing passes.
    Connections {
        target: typed.input
        function onTextEdited() {
            const controller = content.values.controller
            const next = controller ? controller.filterConfirmEdit(typed.kept, typed.input.text) : typed.input.text
            if (next !== typed.input.text) {
                typed.input.text = next
                typed.input.cursorPosition = next.length
            }
            if (typed.kept !== next) {
                typed.kept = next
                content.shownError = ""  // every change of the text clears a shown error
            }
        }
    }
    Text {
        textFormat: Text.PlainText
        width: parent.width
        text: L10n.deleteAccountPasteDisabledNotice
        color: AppTheme.textSecondary
        font.pixelSize: AppTheme.fontSmall
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignLeft
    }
}
