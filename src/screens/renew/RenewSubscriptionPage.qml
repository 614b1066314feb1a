import QtQuick
import QtQuick.Controls.Basic
import QuorbixNet

// Renewing a web-billed plan: periods and promo code with a live quote, paying in the browser,
// and the renewal followed until it is applied.
PageScaffold {
    id: page
    objectName: "renewSubscriptionPage"
    // A record's labels and values: wider, and a value would sit too far from its label.
    maxContentWidth: AppTheme.messageMaxWidth

    RenewController {
        id: renew
        objectName: "renewController"
        context: ViewContext
    }

    PageHeader {
        id: header
        x: (page.width - width) / 2
        width: page.contentWidth
        title: L10n.renewPageTitle
        ownsBack: true
        onBackRequested: renew.back()
    }

    component Line: Text {
        textFormat: Text.PlainText
        width: parent ? parent.width : implicitWidth
        color: AppTheme.textPrimary
        font.pixelSize: AppTheme.fontBody
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignLeft
    }

    component ValueRow: Item {
        property string label: ""
        property string value: ""
        property bool strong: false
        width: parent ? parent.width : implicitWidth
        implicitHeight: Math.max(labelText.implicitHeight, valueText.implicitHeight)
        Text {
            textFormat: Text.PlainText
            id: labelText
            anchors.left: parent.left
            anchors.right: valueText.left
            anchors.rightMargin: AppTheme.spacingSm
            text: parent.label
            color: AppTheme.textSecondary
            font.pixelSize: AppTheme.fontBody
            elide: Text.ElideRight
            horizontalAlignment: Text.AlignLeft
        }
        Text {
            textFormat: Text.PlainText
            id: valueText
            anchors.right: parent.right
            text: parent.value
            color: AppTheme.textPrimary
            font.pixelSize: AppTheme.fontBody
            font.weight: parent.strong ? Font.Bold : Font.Medium
        }
    }

    CircularProgress {
        anchors.centerIn: parent
        visible: renew.phase === RenewController.Loading
    }

    Column {
        objectName: "renewOptionsError"
        anchors.centerIn: parent
        width: page.contentWidth
        visible: renew.phase === RenewController.Failed
        spacing: AppTheme.spacingMd
        Text {
            textFormat: Text.PlainText
            width: parent.width
            text: renew.optionsError
            color: AppTheme.textPrimary
            font.pixelSize: AppTheme.fontBody
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
        }
        PrimaryButton {
            objectName: "renew_retry_options"
            anchors.horizontalCenter: parent.horizontalCenter
            text: L10n.retry
            onClicked: renew.retry()
        }
    }

    Text {
        textFormat: Text.PlainText
        objectName: "renewNotEligible"
        anchors.centerIn: parent
        width: page.contentWidth
        visible: renew.phase === RenewController.NoOptions
        text: L10n.renewNotEligible
        color: AppTheme.textPrimary
        font.pixelSize: AppTheme.fontBody
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignHCenter
    }

    Flickable {
        anchors.top: header.bottom
        anchors.bottom: parent.bottom
        width: parent.width
        visible: renew.phase === RenewController.Ready
        contentHeight: blocks.implicitHeight + AppTheme.spacingXxl
        clip: true

        Column {
            id: blocks
            x: (page.width - width) / 2
            width: page.contentWidth
            spacing: AppTheme.spacingLg

            SettingsCard {
                objectName: "renewHeader"
                width: parent.width
                title: renew.title
                Text {
                    textFormat: Text.PlainText
                    objectName: "renewCycleLine"
                    width: parent.width
                    text: renew.cycleLine
                    color: AppTheme.textSecondary
                    font.pixelSize: AppTheme.fontSmall
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignLeft
                }
            }

            SettingsInfoPanel {
                objectName: "renew_incomplete_panel"
                visible: renew.incompleteText.length > 0
                variant: SettingsInfoPanel.Warning
                message: renew.incompleteText
            }

            SettingsCard {
                objectName: "renewTerms"
                width: parent.width
                visible: renew.incompleteText.length === 0 && renew.eligible
                ValueRow {
                    objectName: "renew_cycle_value"
                    label: L10n.renewCycleLabel
                    value: renew.cycleValue
                    strong: true
                }
                Text {
                    textFormat: Text.PlainText
                    width: parent.width
                    text: L10n.renewCycleFixedNote
                    color: AppTheme.textSecondary
                    font.pixelSize: AppTheme.fontSmall
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignLeft
                }
                SettingsDivider {}
                Item {
                    width: parent.width
                    implicitHeight: stepper.implicitHeight
                    Text {
                        textFormat: Text.PlainText
                        anchors.left: parent.left
                        anchors.verticalCenter: parent.verticalCenter
                        text: L10n.renewPeriodsLabel
                        color: AppTheme.textPrimary
                        font.pixelSize: AppTheme.fontBody
                    }
                    Row {
                        id: stepper
                        anchors.right: parent.right
                        spacing: AppTheme.spacingSm
                        SecondaryButton {
                            objectName: "renew_times_decrement"
                            compact: true
                            text: "−"
                            enabled: renew.canDecrement
                            onClicked: renew.decrement()
                        }
                        Text {
                            textFormat: Text.PlainText
                            objectName: "renew_times_value"
                            anchors.verticalCenter: parent.verticalCenter
                            text: renew.times
                            color: AppTheme.textPrimary
                            font.pixelSize: AppTheme.fontTitle
                            font.weight: Font.DemiBold
                        }
                        SecondaryButton {
                            objectName: "renew_times_increment"
                            compact: true
                            text: "+"
                            enabled: renew.canIncrement
                            onClicked: renew.increment()
                        }
                    }
                }
                SettingsDivider { visible: renew.promoVisible }
                FormField {
                    objectName: "renew_promo_field"
                    width: parent.width
                    visible: renew.promoVisible
                    enabled: renew.promoEnabled
                    placeholderText: L10n.renewPromoCodeLabel
                    text: renew.promo
                    input.maximumLength: 64
                    input.font.capitalization: Font.AllUppercase
                    onTextChanged: renew.promo = text
                }
                Text {
                    textFormat: Text.PlainText
                    objectName: "renew_promo_multi_note"
                    width: parent.width
                    visible: renew.promoVisible && renew.times >= 2
                    text: L10n.renewPromoMultiDisabled
                    color: AppTheme.textSecondary
                    font.pixelSize: AppTheme.fontSmall
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignLeft
                }
            }

            Column {
                width: parent.width
                spacing: AppTheme.spacingLg
                visible: renew.incompleteText.length === 0 && renew.eligible && renew.quoteVisible
                SettingsInfoPanel {
                    objectName: "renewQuoteError"
                    visible: renew.quoteError.length > 0
                    variant: SettingsInfoPanel.Warning
                    message: renew.quoteError
                }
                SettingsCard {
                    objectName: "renewQuote"
                    width: parent.width
                    visible: renew.quoteError.length === 0
                    CircularProgress {
                        anchors.horizontalCenter: parent.horizontalCenter
                        visible: renew.quoteBusy
                        width: AppTheme.checkBoxSize
                        height: AppTheme.checkBoxSize
                    }
                    ValueRow {
                        objectName: "renewSubtotal"
                        visible: !renew.quoteBusy
                        label: L10n.renewSubtotalLabel
                        value: renew.subtotalText
                    }
                    ValueRow {
                        objectName: "renewDiscount"
                        visible: !renew.quoteBusy && renew.discountText.length > 0
                        label: L10n.renewDiscountLabel
                        value: renew.discountText
                    }
                    ValueRow {
                        objectName: "renewTotal"
                        visible: !renew.quoteBusy
                        label: L10n.renewTotalLabel
                        value: renew.totalText
                        strong: true
                    }
                    ValueRow {
                        objectName: "renewNewDue"
                        visible: !renew.quoteBusy && renew.newDueText.length > 0
                        label: L10n.renewNewDueDateLabel
                        value: renew.newDueText
                    }
                }
                PrimaryButton {
                    objectName: "renew_pay_button"
                    width: parent.width
                    text: renew.payLabel
                    enabled: renew.payEnabled
                    onClicked: renew.pay()
                }
            }

            SettingsInfoPanel {
                objectName: "renewIneligible"
                visible: renew.incompleteText.length === 0 && !renew.eligible
                variant: SettingsInfoPanel.Warning
                message: renew.ineligibleText
            }
            SecondaryButton {
                objectName: "renew_paypal_continue_button"
                width: parent.width
                visible: renew.webFlowVisible
                text: L10n.renewContinueInBrowser
                onClicked: renew.openWebFlow()
            }

            SettingsInfoPanel {
                objectName: "renewConflict"
                visible: renew.conflictText.length > 0
                variant: SettingsInfoPanel.Caution
                message: renew.conflictText
            }
            SecondaryButton {
                objectName: "renew_open_invoice_button"
                width: parent.width
                visible: renew.conflictButton.length > 0
                text: renew.conflictButton
                onClicked: renew.openConflictInvoice()
            }

            SettingsInfoPanel {
                objectName: "renewNotice"
                visible: renew.notice.length > 0
                variant: SettingsInfoPanel.Info
                message: renew.notice
            }

            SettingsInfoPanel {
                objectName: "renewProgress"
                visible: renew.progressText.length > 0
                variant: renew.applied ? SettingsInfoPanel.Info : SettingsInfoPanel.Caution
                message: renew.progressText
            }
            PrimaryButton {
                objectName: "renew_done_button"
                width: parent.width
                visible: renew.applied
                text: L10n.close
                onClicked: renew.closeApplied()
            }
            SecondaryButton {
                objectName: "renew_check_again_button"
                width: parent.width
                visible: !renew.applied && renew.pollStopped
                enabled: !renew.pollInFlight
                text: L10n.renewCheckAgain
                onClicked: renew.checkAgain()
            }
            SecondaryButton {
                objectName: "renew_close_button"
                width: parent.width
                visible: !renew.applied && renew.pollStopped
                flat: true
                text: L10n.close
                onClicked: renew.closeOpened()
            }
        }
    }
}
