import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import QuorbixNet

// Adds a domain rule: the action, the domain with its live check (error under the field, an
// orange warning when the domain already has another action), Add only while it may be added.
Popup {
    id: dialog
    property RulesCardController controller
    property int action: 0
    readonly property var check: controller ? (controller.revision, controller.checkDomainInput(field.text, action)) : ({})
    parent: T.Overlay.overlay
    T.Overlay.modal: Rectangle { color: AppTheme.barrier }
    modal: true
    // A reader's dialog: named by its title, described by its message, modal.
    AccessibleState.name: L10n.addDomainRule
    anchors.centerIn: parent
    width: parent ? parent.width * 0.85 : 0
    padding: AppTheme.spacingXl
    background: Rectangle { color: AppTheme.cardColor; radius: AppTheme.radiusLarge }

    function openWith(initial) {
        action = initial >= 0 ? initial : 0
        field.text = ""
        open()
    }

    Column {
        width: dialog.availableWidth
        spacing: AppTheme.spacingMd
        Text {
            textFormat: Text.PlainText
            width: parent.width
            text: L10n.addDomainRule
            color: AppTheme.textPrimary
            font.pixelSize: AppTheme.fontBody + 2
            font.weight: Font.DemiBold
            horizontalAlignment: Text.AlignLeft
        }
        Row {
            spacing: AppTheme.spacingXs
            Repeater {
                model: [L10n.domainRuleActionDirect, L10n.domainRuleActionProxy, L10n.domainRuleActionBlock]
                Button {
                    id: actionButton
                    required property string modelData
                    required property int index
                    objectName: "domainRuleAction" + index
                    text: modelData
                    contentItem: ControlLabel {
                        control: actionButton
                        color: actionButton.checked ? actionButton.palette.brightText : actionButton.palette.buttonText
                    }
                    checkable: true
                    checked: dialog.action === index
                    palette.buttonText: checked ? SettingsKit.actionColour(index) : AppTheme.textSecondary
                    onClicked: dialog.action = index
                }
            }
        }
        Text {
            textFormat: Text.PlainText
            width: parent.width
            text: [L10n.domainRuleActionDirectDesc, L10n.domainRuleActionProxyDesc, L10n.domainRuleActionBlockDesc][dialog.action]
            color: SettingsKit.actionColour(dialog.action)
            font.pixelSize: AppTheme.fontCaption
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignLeft
        }
        FormField {
            id: field
            fieldName: "domainRuleField"
            placeholderText: "example.com, *.example.com"
            inputMethodHints: Qt.ImhUrlCharactersOnly
            error: dialog.check.error || ""
        }
        Text {
            textFormat: Text.PlainText
            objectName: "domainRuleWarning"
            width: parent.width
            visible: text.length > 0
            text: dialog.check.warning ? "⚠ " + dialog.check.warning : ""
            color: SettingsKit.warningText
            font.pixelSize: AppTheme.fontCaption
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignLeft
        }
        Row {
            anchors.right: parent.right
            spacing: AppTheme.spacingSm
            SecondaryButton {
                objectName: "domainRuleCancel"
                flat: true
                text: L10n.cancel
                onClicked: dialog.close()
            }
            PrimaryButton {
                objectName: "domainRuleAdd"
                text: L10n.add
                enabled: dialog.check.canAdd === true
                onClicked: {
                    dialog.close()
                    dialog.controller.addDomainRule(field.text, dialog.action)
                }
            }
        }
    }
}
