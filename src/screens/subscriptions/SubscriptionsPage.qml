import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import QuorbixNet

// The account's subscriptions, filtered by status, with cancel (asking why) and undo.
PageScaffold {
    id: page
    objectName: "subscriptionsPage"

    SubscriptionsController {
        id: subs
        objectName: "subscriptionsController"
        context: ViewContext
    }

    PageHeader {
        id: header
        x: (page.width - width) / 2
        width: page.contentWidth
        title: L10n.manageSubscriptions
        CircularProgress {
            visible: subs.loading
            width: AppTheme.checkBoxSize
            height: AppTheme.checkBoxSize
        }
        SecondaryButton {
            objectName: "subscriptionsRefresh"
            visible: !subs.loading
            flat: true
            text: L10n.refresh
            onClicked: subs.refresh()
        }
    }

    SettingsFilterTabs {
        id: filters
        objectName: "subscriptionFilters"
        chipNamePrefix: "subscriptionFilter"
        anchors.top: header.bottom
        x: (page.width - width) / 2
        width: page.contentWidth
        // The first item is "all" (no value); the others carry their index.
        items: subs.filterLabels.map((label, i) => ({ label: label, value: i === 0 ? undefined : i,
                                                        color: i === 0 ? AppTheme.accent : subs.filterColors[i] }))
        selectedValue: subs.filterIndex === 0 ? undefined : subs.filterIndex
        onChosen: value => subs.selectFilter(value === undefined ? 0 : value)
    }

    SecondaryButton {
        id: purchaseEntry
        objectName: "subscriptions_renew_or_buy_plan"
        anchors.top: filters.bottom
        anchors.topMargin: AppTheme.spacingXs
        x: (page.width - page.contentWidth) / 2
        flat: true
        enabled: !subs.purchaseInFlight
        text: L10n.renewOrBuyPlan
        onClicked: subs.buyPlan()
    }

    RenewalNoticeBanner {
        id: renewalNotice
        anchors.top: purchaseEntry.bottom
        anchors.topMargin: visible ? AppTheme.spacingXs : 0
        x: (page.width - width) / 2
        width: page.contentWidth
    }

    Item {
        id: body
        anchors.top: renewalNotice.bottom
        anchors.topMargin: AppTheme.spacingMd
        anchors.bottom: parent.bottom
        x: (page.width - width) / 2
        width: page.contentWidth

        CircularProgress {
            anchors.centerIn: parent
            visible: subs.phase === SubscriptionsController.Loading
        }

        Column {
            objectName: "subscriptionsError"
            anchors.centerIn: parent
            width: parent.width
            visible: subs.phase === SubscriptionsController.Failed
            spacing: AppTheme.spacingMd
            Text {
                textFormat: Text.PlainText
                width: parent.width
                text: subs.errorText
                color: AppTheme.textPrimary
                font.pixelSize: AppTheme.fontBody
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
            }
            PrimaryButton {
                objectName: "subscriptionsRetry"
                anchors.horizontalCenter: parent.horizontalCenter
                text: L10n.retry
                onClicked: subs.refresh()
            }
        }

        Column {
            objectName: "subscriptionsEmpty"
            anchors.centerIn: parent
            width: parent.width
            visible: subs.phase === SubscriptionsController.Empty
            spacing: AppTheme.spacingSm
            Text {
                textFormat: Text.PlainText
                width: parent.width
                text: L10n.noSubscriptionsFound
                color: AppTheme.textPrimary
                font.pixelSize: AppTheme.fontTitle
                font.weight: Font.DemiBold
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
            }
            Text {
                textFormat: Text.PlainText
                width: parent.width
                text: L10n.noSubscriptionsDescription
                color: AppTheme.textSecondary
                font.pixelSize: AppTheme.fontBody
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
            }
        }

        ListView {
            id: list
            objectName: "subscriptionList"
            anchors.fill: parent
            visible: subs.phase === SubscriptionsController.Ready
            clip: true
            spacing: AppTheme.spacingSm
            model: subs.subscriptions
            onDragEnded: if (contentY < originY - AppTheme.controlHeight) subs.refresh()
            delegate: Rectangle {
                id: card
                required property int index
                required property var serviceId
                required property string name
                required property string cycle
                required property string statusText
                required property color statusColor
                required property string amount
                required property string due
                required property bool pending
                required property string pendingText
                required property bool canCancel
                required property bool canRenew
                objectName: "subscriptionCard" + index
                width: list.width
                implicitHeight: cardColumn.implicitHeight + 2 * AppTheme.spacingLg
                radius: AppTheme.radiusLarge
                color: AppTheme.cardColor
                border.color: AppTheme.divider

                // Anywhere but the buttons opens the detail page.
                MouseArea {
                    objectName: "subscription_open_" + card.serviceId
                    anchors.fill: parent
                    onClicked: subs.openDetail(card.index)
                }

                Column {
                    id: cardColumn
                    x: AppTheme.spacingLg
                    y: AppTheme.spacingLg
                    width: parent.width - 2 * AppTheme.spacingLg
                    spacing: AppTheme.spacingSm
                    Item {
                        width: parent.width
                        implicitHeight: Math.max(heading.implicitHeight, badge.implicitHeight)
                        Column {
                            id: heading
                            anchors.left: parent.left
                            anchors.right: badge.left
                            anchors.rightMargin: AppTheme.spacingSm
                            Text {
                                textFormat: Text.PlainText
                                width: parent.width
                                text: card.name
                                color: AppTheme.textPrimary
                                font.pixelSize: AppTheme.fontBody
                                font.weight: Font.DemiBold
                                elide: Text.ElideRight
                                horizontalAlignment: Text.AlignLeft
                            }
                            Text {
                                textFormat: Text.PlainText
                                width: parent.width
                                text: card.cycle
                                color: AppTheme.textSecondary
                                font.pixelSize: AppTheme.fontSmall
                                horizontalAlignment: Text.AlignLeft
                            }
                        }
                        StatusBadge {
                            id: badge
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            text: card.statusText
                            tint: card.statusColor
                        }
                    }
                    Repeater {
                        model: [[L10n.subscriptionAmount, card.amount, "subscription_amount_" + card.serviceId],
                                [L10n.nextDueDate, card.due, "subscription_due_" + card.serviceId]]
                        delegate: Item {
                            required property var modelData
                            objectName: modelData[2]
                            width: cardColumn.width
                            visible: modelData[1].length > 0
                            implicitHeight: visible ? valueText.implicitHeight : 0
                            Text {
                                textFormat: Text.PlainText
                                anchors.left: parent.left
                                text: modelData[0]
                                color: AppTheme.textSecondary
                                font.pixelSize: AppTheme.fontSmall
                            }
                            Text {
                                textFormat: Text.PlainText
                                id: valueText
                                anchors.right: parent.right
                                text: modelData[1]
                                color: AppTheme.textPrimary
                                font.pixelSize: AppTheme.fontSmall
                            }
                        }
                    }
                    Rectangle {
                        objectName: "subscription_pending_" + card.serviceId
                        visible: card.pending
                        width: parent.width
                        implicitHeight: visible ? pendingLabel.implicitHeight + 2 * AppTheme.spacingSm : 0
                        radius: AppTheme.radiusMedium
                        color: AppTheme.warningWash
                        Text {
                            textFormat: Text.PlainText
                            id: pendingLabel
                            x: AppTheme.spacingSm
                            y: AppTheme.spacingSm
                            width: parent.width - 2 * AppTheme.spacingSm
                            text: card.pendingText
                            color: AppTheme.warningLabel
                            font.pixelSize: AppTheme.fontSmall
                            wrapMode: Text.Wrap
                            horizontalAlignment: Text.AlignLeft
                        }
                    }
                    PrimaryButton {
                        objectName: "subscription_undo_" + card.serviceId
                        visible: card.pending
                        width: parent.width
                        enabled: !subs.actionRunning
                        fillColor: AppTheme.earningGreen
                        text: L10n.undoCancellation
                        onClicked: subs.undo(card.index)
                    }
                    PrimaryButton {
                        objectName: "subscription_renew_" + card.serviceId
                        visible: card.canRenew
                        width: parent.width
                        enabled: !subs.renewInFlight
                        text: L10n.renewSubscriptionNow
                        onClicked: subs.renew(card.index)
                    }
                    SecondaryButton {
                        objectName: "subscription_cancel_" + card.serviceId
                        visible: card.canCancel
                        width: parent.width
                        enabled: !subs.actionRunning
                        labelColor: AppTheme.error
                        text: L10n.cancelSubscription
                        onClicked: subs.cancel(card.index)
                    }
                }
            }
        }
    }

    // Asks for confirmation and, optionally, why.
    Popup {
        id: reasonDialog
        objectName: "cancelReasonDialog"
        parent: T.Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(AppTheme.cardMaxWidth, (parent ? parent.width : AppTheme.cardMaxWidth) - 2 * AppTheme.spacingXxl)
        padding: AppTheme.spacingXxl
        modal: true
        // A reader's dialog: named by its title, described by its message, modal.
        AccessibleState.name: L10n.cancelSubscriptionTitle
        AccessibleState.description: subs.reasonMessage
        visible: subs.reasonDialogOpen
        closePolicy: Popup.CloseOnEscape
        onClosed: if (subs.reasonDialogOpen) subs.answerReason(false)
        T.Overlay.modal: Rectangle { color: AppTheme.barrier }
        background: Rectangle {
            color: AppTheme.cardColor
            radius: AppTheme.radiusLarge
            border.color: AppTheme.divider
        }
        contentItem: Column {
            spacing: AppTheme.spacingMd
            Text {
                textFormat: Text.PlainText
                objectName: "cancelReasonTitle"
                width: parent.width
                text: L10n.cancelSubscriptionTitle
                color: AppTheme.textPrimary
                font.pixelSize: AppTheme.fontTitle
                font.weight: Font.DemiBold
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignLeft
            }
            Text {
                textFormat: Text.PlainText
                objectName: "cancelReasonMessage"
                width: parent.width
                text: subs.reasonMessage
                color: AppTheme.textPrimary
                font.pixelSize: AppTheme.fontBody
                lineHeight: 1.5
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignLeft
            }
            Row {
                width: parent.width
                spacing: AppTheme.spacingSm
                Rectangle { width: (parent.width - optional.width) / 2 - AppTheme.spacingSm; height: 1; color: AppTheme.divider; anchors.verticalCenter: parent.verticalCenter }
                Text {
                    textFormat: Text.PlainText
                    id: optional
                    text: L10n.cancelReasonOptional
                    color: AppTheme.textSecondary
                    font.pixelSize: AppTheme.fontSmall
                    font.letterSpacing: 0.4
                }
                Rectangle { width: (parent.width - optional.width) / 2 - AppTheme.spacingSm; height: 1; color: AppTheme.divider; anchors.verticalCenter: parent.verticalCenter }
            }
            Text {
                textFormat: Text.PlainText
                width: parent.width
                text: L10n.cancelReasonQuestion
                color: AppTheme.textPrimary
                font.pixelSize: AppTheme.fontBody
                font.weight: Font.DemiBold
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignLeft
            }
            Repeater {
                model: subs.reasonLabels
                delegate: RadioButton {
                    required property int index
                    required property string modelData
                    objectName: "cancelReason" + index
                    width: parent.width
                    checked: subs.reasonIndex === index
                    text: modelData
                    onClicked: subs.chooseReason(index)
                    contentItem: Text {
                        textFormat: Text.PlainText
                        // The indicator sits at the start edge: mirrored in right-to-left languages.
                        leftPadding: parent.mirrored ? 0 : parent.indicator.width + parent.spacing
                        rightPadding: parent.mirrored ? parent.indicator.width + parent.spacing : 0
                        text: parent.text
                        color: AppTheme.textPrimary
                        font.pixelSize: AppTheme.fontBody
                        verticalAlignment: Text.AlignVCenter
                        horizontalAlignment: Text.AlignLeft
                        wrapMode: Text.Wrap
                    }
                }
            }
            FormField {
                objectName: "cancelReasonText"
                width: parent.width
                placeholderText: L10n.cancelReasonFreeTextHint
                text: subs.reasonText
                input.maximumLength: 500
                onTextChanged: subs.reasonText = text
            }
            Flow {
                width: parent.width
                spacing: AppTheme.spacingMd
                layoutDirection: Qt.RightToLeft
                PrimaryButton {
                    objectName: "cancelReasonConfirm"
                    fillColor: AppTheme.dangerFill
                    text: L10n.cancelSubscription
                    onClicked: subs.answerReason(true)
                }
                SecondaryButton {
                    objectName: "cancelReasonDismiss"
                    text: L10n.cancel
                    onClicked: subs.answerReason(false)
                }
            }
        }
    }
}
