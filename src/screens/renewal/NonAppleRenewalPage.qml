import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import QuorbixNet

// Buying a plan on the web: the service's plans, an invoice paid in the browser, and the warning
// when the account already holds a plan.
PageScaffold {
    id: page
    objectName: "renewal"
    maxContentWidth: AppTheme.formMaxWidth

    RenewalController {
        id: controller
        objectName: "renewalController"
        context: ViewContext
    }

    PageHeader {
        id: header
        x: (page.width - width) / 2
        width: page.contentWidth
        title: L10n.iapRenewSubscription
        ownsBack: true
        onBackRequested: controller.leave()
    }

    CircularProgress {
        anchors.centerIn: parent
        visible: controller.phase === RenewalController.Loading
    }

    Column {
        objectName: "renewalUnavailable"
        anchors.centerIn: parent
        width: page.contentWidth
        visible: controller.phase === RenewalController.Failed || controller.phase === RenewalController.Empty
        spacing: AppTheme.spacingMd
        Text {
            textFormat: Text.PlainText
            width: parent.width
            text: controller.phase === RenewalController.Failed ? controller.errorText : L10n.iapNoProductsAvailable
            color: AppTheme.textPrimary
            font.pixelSize: AppTheme.fontBody
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
        }
        PrimaryButton {
            objectName: "renewalRefresh"
            anchors.horizontalCenter: parent.horizontalCenter
            text: L10n.refresh
            onClicked: controller.reload()
        }
    }

    Flickable {
        anchors.top: header.bottom
        anchors.bottom: actions.top
        anchors.bottomMargin: AppTheme.spacingMd
        width: parent.width
        visible: controller.phase === RenewalController.Ready
        contentHeight: plans.implicitHeight + AppTheme.spacingLg
        clip: true

        Column {
            id: plans
            x: (page.width - width) / 2
            width: page.contentWidth
            spacing: AppTheme.spacingMd
            Text {
                textFormat: Text.PlainText
                objectName: "renewalTitle"
                width: parent.width
                text: L10n.iapChoosePlan
                color: AppTheme.textPrimary
                font.pixelSize: AppTheme.fontHeadline
                font.bold: true
                wrapMode: Text.WordWrap
                horizontalAlignment: Text.AlignLeft
            }
            Repeater {
                model: controller.plans
                delegate: Rectangle {
                    id: planCard
                    required property int index
                    required property var modelData
                    readonly property bool chosen: controller.selected === index
                    objectName: "renewalPlan" + index
                    width: plans.width
                    implicitHeight: planColumn.implicitHeight + 2 * AppTheme.spacingLg
                    radius: AppTheme.radiusLarge
                    color: chosen ? SettingsKit.withAlpha(AppTheme.accent, 0.12) : AppTheme.cardColor
                    border.color: chosen ? AppTheme.accent : AppTheme.divider
                    border.width: chosen ? 2 : 1
                    Column {
                        id: planColumn
                        x: AppTheme.spacingLg
                        y: AppTheme.spacingLg
                        width: parent.width - 2 * AppTheme.spacingLg
                        spacing: AppTheme.spacingXs
                        Text {
                            textFormat: Text.PlainText
                            width: parent.width
                            text: planCard.modelData.name
                            color: AppTheme.textPrimary
                            font.pixelSize: AppTheme.fontBody
                            font.weight: Font.DemiBold
                            wrapMode: Text.Wrap
                            horizontalAlignment: Text.AlignLeft
                        }
                        Text {
                            textFormat: Text.PlainText
                            width: parent.width
                            text: planCard.modelData.price
                            color: AppTheme.textSecondary
                            font.pixelSize: AppTheme.fontSmall
                            horizontalAlignment: Text.AlignLeft
                        }
                    }
                    TapHandler { onTapped: controller.select(planCard.index) }
                }
            }
        }
    }

    Column {
        id: actions
        anchors.bottom: parent.bottom
        anchors.bottomMargin: AppTheme.spacingLg
        x: (page.width - width) / 2
        width: page.contentWidth
        spacing: AppTheme.spacingSm
        PrimaryButton {
            objectName: "renewalBuy"
            width: parent.width
            visible: controller.phase === RenewalController.Ready
            enabled: !controller.purchasing
            text: L10n.iapSubscribeNow
            onClicked: controller.subscribe()
        }
        SecondaryButton {
            objectName: "renewalClose"
            width: parent.width
            flat: true
            enabled: !controller.purchasing
            text: L10n.cancel
            onClicked: controller.leave()
        }
        Text {
            textFormat: Text.PlainText
            width: parent.width
            visible: controller.purchasing
            text: L10n.iapProcessingPayment
            color: AppTheme.textSecondary
            font.pixelSize: AppTheme.fontSmall
            horizontalAlignment: Text.AlignHCenter
        }
    }

    // The account already holds a plan: what it has, and what to do instead of a second one.
    Popup {
        id: duplicateDialog
        objectName: "duplicateSubscriptionDialog"
        parent: T.Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(AppTheme.cardMaxWidth, (parent ? parent.width : AppTheme.cardMaxWidth) - 2 * AppTheme.spacingXxl)
        height: Math.min(implicitHeight, (parent ? parent.height : implicitHeight) - 2 * AppTheme.spacingXxl)
        padding: AppTheme.spacingXxl
        modal: true
        // A reader's dialog: named by its title, described by its message, modal.
        AccessibleState.name: controller.dialogTitle
        AccessibleState.description: L10n.dupSubBody
        // Hidden while the renew page it opened lies over this page.
        visible: controller.dialogOpen && ViewContext.navigator.current === Navigator.Renewal
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        onClosed: if (controller.dialogOpen && ViewContext.navigator.current === Navigator.Renewal) controller.answerDialog(-1)
        T.Overlay.modal: Rectangle { color: AppTheme.barrier }
        background: Rectangle {
            color: AppTheme.cardColor
            radius: AppTheme.radiusLarge
            border.color: AppTheme.divider
        }
        contentItem: Flickable {
            implicitHeight: dialogColumn.implicitHeight
            contentHeight: dialogColumn.implicitHeight
            clip: true
            Column {
                id: dialogColumn
                width: parent.width
                spacing: AppTheme.spacingMd
                Text {
                    textFormat: Text.PlainText
                    objectName: "dupSubTitle"
                    width: parent.width
                    text: controller.dialogTitle
                    color: AppTheme.textPrimary
                    font.pixelSize: AppTheme.fontTitle
                    font.weight: Font.DemiBold
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignLeft
                }
                Text {
                    textFormat: Text.PlainText
                    width: parent.width
                    text: L10n.dupSubBody
                    color: AppTheme.textPrimary
                    font.pixelSize: AppTheme.fontBody
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignLeft
                }
                PrimaryButton {
                    objectName: "dup_sub_manage_renewals"
                    width: parent.width
                    visible: controller.dialogLead === RenewalController.LeadRenew
                    text: L10n.dupSubManageRenewals
                    onClicked: controller.dialogManage()
                }
                Column {
                    width: parent.width
                    spacing: AppTheme.spacingXs
                    visible: controller.dialogLead === RenewalController.LeadPayUnpaid
                    Text {
                        textFormat: Text.PlainText
                        width: parent.width
                        text: L10n.dupSubUnpaidOrder
                        color: AppTheme.textPrimary
                        font.pixelSize: AppTheme.fontBody
                        wrapMode: Text.Wrap
                        horizontalAlignment: Text.AlignLeft
                    }
                    PrimaryButton {
                        objectName: "dup_sub_pay_unpaid_lead"
                        width: parent.width
                        text: L10n.dupSubPayUnpaid
                        onClicked: controller.dialogPayUnpaid()
                    }
                }
                SecondaryButton {
                    objectName: "dup_sub_renew_current"
                    width: parent.width
                    visible: controller.dialogRenewVisible
                    text: L10n.dupSubRenewCurrent
                    onClicked: controller.dialogRenew()
                }
                Repeater {
                    model: controller.dialogServices
                    delegate: Rectangle {
                        id: serviceCard
                        required property var modelData
                        objectName: "dup_sub_service_" + modelData.id
                        width: dialogColumn.width
                        implicitHeight: serviceColumn.implicitHeight + 2 * AppTheme.spacingMd
                        radius: AppTheme.radiusMedium
                        color: AppTheme.transparent
                        border.color: serviceCard.modelData.focused ? AppTheme.accent : AppTheme.divider
                        Column {
                            id: serviceColumn
                            x: AppTheme.spacingMd
                            y: AppTheme.spacingMd
                            width: parent.width - 2 * AppTheme.spacingMd
                            spacing: AppTheme.spacingXs
                            Text {
                                textFormat: Text.PlainText
                                width: parent.width
                                text: serviceCard.modelData.line
                                color: AppTheme.textPrimary
                                font.pixelSize: AppTheme.fontBody
                                wrapMode: Text.Wrap
                                horizontalAlignment: Text.AlignLeft
                            }
                            Text {
                                textFormat: Text.PlainText
                                visible: serviceCard.modelData.exhausted
                                text: "⚠ " + L10n.dupSubExhausted
                                color: AppTheme.error
                                font.pixelSize: AppTheme.fontSmall
                            }
                            // The lead layouts: the traffic used, and the link the service recommends.
                            Rectangle {
                                objectName: "dup_sub_usage_" + serviceCard.modelData.id
                                visible: serviceCard.modelData.usage !== undefined
                                width: serviceColumn.width
                                height: AppTheme.spacingXs
                                radius: height / 2
                                color: AppTheme.divider
                                Rectangle {
                                    width: parent.width * (serviceCard.modelData.usage || 0)
                                    height: parent.height
                                    radius: parent.radius
                                    color: serviceCard.modelData.exhausted ? AppTheme.error : AppTheme.accent
                                }
                            }
                            Text {
                                textFormat: Text.PlainText
                                visible: serviceCard.modelData.usageLine !== undefined
                                text: serviceCard.modelData.usageLine || ""
                                color: AppTheme.textSecondary
                                font.pixelSize: AppTheme.fontSmall
                            }
                            Text {
                                textFormat: Text.PlainText
                                objectName: "dup_sub_quota_note_" + serviceCard.modelData.id
                                visible: serviceCard.modelData.quotaNote !== undefined
                                width: serviceColumn.width
                                text: serviceCard.modelData.quotaNote || ""
                                color: AppTheme.textSecondary
                                font.pixelSize: AppTheme.fontSmall
                                wrapMode: Text.Wrap
                                horizontalAlignment: Text.AlignLeft
                            }
                            TVFocusedButton {
                                objectName: serviceCard.modelData.quotaKey || ""
                                visible: serviceCard.modelData.quotaKey !== undefined
                                width: serviceColumn.width
                                implicitHeight: AppTheme.controlHeight
                                filled: serviceCard.modelData.focused
                                fillColor: AppTheme.accent
                                enabled: !controller.quotaBusy
                                text: (serviceCard.modelData.quotaBusy ? "⋯ " : "") + (serviceCard.modelData.quotaLabel || "")
                                      + (serviceCard.modelData.quotaDetail ? "\n" + serviceCard.modelData.quotaDetail : "")
                                onClicked: controller.dialogOpenQuotaLink(serviceCard.modelData.id, serviceCard.modelData.quotaKind)
                            }
                            Repeater {
                                model: controller.dialogLead === RenewalController.LeadNone ? serviceCard.modelData.offers : []
                                delegate: SecondaryButton {
                                    required property var modelData
                                    width: serviceColumn.width
                                    text: modelData.label
                                    onClicked: controller.dialogOpenOffer(modelData.url)
                                }
                            }
                        }
                    }
                }
                SecondaryButton {
                    objectName: "dup_sub_manage_renewals_plain"
                    width: parent.width
                    visible: controller.dialogLead !== RenewalController.LeadNone && controller.dialogLead !== RenewalController.LeadRenew
                             && controller.dialogManageRenewals
                    text: L10n.dupSubManageRenewals
                    onClicked: controller.dialogManage()
                }
                Column {
                    width: parent.width
                    spacing: AppTheme.spacingXs
                    visible: controller.dialogLead !== RenewalController.LeadPayUnpaid && controller.dialogUnpaid
                    Text {
                        textFormat: Text.PlainText
                        width: parent.width
                        text: L10n.dupSubUnpaidOrder
                        color: AppTheme.textPrimary
                        font.pixelSize: AppTheme.fontBody
                        wrapMode: Text.Wrap
                        horizontalAlignment: Text.AlignLeft
                    }
                    SecondaryButton {
                        objectName: "dup_sub_pay_unpaid"
                        width: parent.width
                        text: L10n.dupSubPayUnpaid
                        onClicked: controller.dialogPayUnpaid()
                    }
                }
                Flow {
                    width: parent.width
                    spacing: AppTheme.spacingMd
                    layoutDirection: Qt.RightToLeft
                    PrimaryButton {
                        objectName: "dup_sub_purchase_anyway"
                        text: L10n.dupSubPurchaseAnyway
                        onClicked: controller.answerDialog(1)
                    }
                    SecondaryButton {
                        objectName: "dup_sub_keep_plan"
                        flat: true
                        text: L10n.dupSubKeepPlan
                        onClicked: controller.answerDialog(0)
                    }
                }
            }
        }
    }
}
