import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import QuorbixNet

// Asks for a custom rule-set address; Add checks it and keeps the dialog open with the reason.
Popup {
    id: dialog
    property RulesCardController controller
    parent: T.Overlay.overlay
    T.Overlay.modal: Rectangle { color: AppTheme.barrier }
    modal: true
    // A reader's dialog: named by its title, described by its message, modal.
    AccessibleState.name: L10n.addCustomRuleUrl
    AccessibleState.description: L10n.enterCustomRuleUrlDescription
    anchors.centerIn: parent
    width: parent ? parent.width * 0.8 : 0
    padding: AppTheme.spacingXl
    onOpened: { field.text = ""; field.error = "" }
    background: Rectangle { color: AppTheme.cardColor; radius: AppTheme.radiusLarge }

    Column {
        width: dialog.availableWidth
        spacing: AppTheme.spacingMd
        Text {
            textFormat: Text.PlainText
            width: parent.width
            text: L10n.addCustomRuleUrl
            color: AppTheme.textPrimary
            font.pixelSize: AppTheme.fontTitle
            font.weight: Font.DemiBold
            horizontalAlignment: Text.AlignLeft
        }
        Text {
            textFormat: Text.PlainText
            width: parent.width
            text: L10n.enterCustomRuleUrlDescription
            color: AppTheme.textSecondary
            font.pixelSize: AppTheme.fontBody
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignLeft
        }
        FormField {
            id: field
            fieldName: "customRuleUrlField"
            placeholderText: L10n.customRuleUrlPlaceholder
            inputMethodHints: Qt.ImhUrlCharactersOnly
            onAccepted: addButton.clicked()
        }
        Row {
            anchors.right: parent.right
            spacing: AppTheme.spacingSm
            SecondaryButton {
                objectName: "customRuleUrlCancel"
                flat: true
                text: L10n.cancel
                onClicked: dialog.close()
            }
            PrimaryButton {
                id: addButton
                objectName: "customRuleUrlAdd"
                text: L10n.add
                onClicked: {
                    field.error = dialog.controller.submitCustomRuleUrl(field.text)
                    if (field.error.length === 0) dialog.close()
                }
            }
        }
    }
}
