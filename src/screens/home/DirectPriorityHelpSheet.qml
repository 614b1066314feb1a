import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import QuorbixNet

// What the chosen routing variant does, and the way to a domain rule for a site it gets wrong.
Popup {
    id: sheet
    required property HomeController controller
    readonly property bool active: sheet.controller.directPriorityOn
    objectName: "directPriorityHelpSheet"
    parent: T.Overlay.overlay
    modal: true
    // A reader's dialog: named by its title, described by its message, modal.
    AccessibleState.name: sheet.active ? L10n.directPriorityActiveBadge : L10n.directPrioritySubRuleLabel
    AccessibleState.description: sheet.active ? L10n.directPriorityForeignSiteHelp : L10n.directPrioritySubRuleHelp
    // Escape closes the sheet as a tap outside it does; the sheet takes the keyboard while open.
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    visible: sheet.controller.directPriorityHelpOpen
    onClosed: sheet.controller.closeDirectPriorityHelp()
    width: parent ? Math.min(parent.width, 560) : 0
    height: Math.min(parent ? parent.height * 0.8 : 0, content.implicitHeight + 2 * AppTheme.spacingXl)
    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? parent.height - height : 0
    padding: AppTheme.spacingXl
    background: Rectangle {
        color: AppTheme.cardColor
        radius: AppTheme.radiusExtraLarge
        // Only the top corners are rounded.
        Rectangle {
            width: parent.width
            height: parent.radius
            anchors.bottom: parent.bottom
            color: parent.color
        }
    }

    contentItem: Flickable {
        contentHeight: content.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        Column {
            id: content
            width: parent.width
            spacing: AppTheme.spacingMd
            Row {
                width: parent.width
                spacing: AppTheme.spacingSm
                Text {
                    textFormat: Text.PlainText
                    id: swapGlyph
                    text: "\u21C4"
                    color: AppTheme.accent
                    font.pixelSize: AppTheme.fontTitle
                }
                Text {
                    textFormat: Text.PlainText
                    objectName: "directPriorityHelpTitle"
                    width: parent.width - swapGlyph.width - parent.spacing
                    text: sheet.active ? L10n.directPriorityActiveBadge : L10n.directPrioritySubRuleLabel
                    color: AppTheme.textPrimary
                    font.pixelSize: AppTheme.fontTitle
                    font.weight: Font.Bold
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignLeft
                }
            }
            Text {
                textFormat: Text.PlainText
                objectName: "directPriorityHelpText"
                width: parent.width
                text: sheet.active ? L10n.directPriorityForeignSiteHelp : L10n.directPrioritySubRuleHelp
                color: AppTheme.textSecondary
                font.pixelSize: AppTheme.fontBody
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignLeft
            }
            Flow {
                width: parent.width
                spacing: AppTheme.spacingSm
                PrimaryButton {
                    objectName: "directPriorityHelpAddRule"
                    text: "+ " + L10n.addDomainRule
                    onClicked: sheet.controller.addDomainRuleFromHelp()
                }
                SecondaryButton {
                    objectName: "directPriorityHelpTurnOff"
                    visible: sheet.active
                    text: L10n.directPriorityTurnOffAction
                    onClicked: sheet.controller.turnOffDirectPriorityFromHelp()
                }
            }
        }
    }
}
