import QtQuick
import QtQuick.Controls.Basic
import QuorbixNet

// One subscription in full: status, billing, dates, and cancel or undo.
PageScaffold {
    id: page
    objectName: "subscriptionDetailPage"
    // A record's labels and values: wider, and a value would sit too far from its label.
    maxContentWidth: AppTheme.messageMaxWidth

    SubscriptionDetailController {
        id: detail
        objectName: "subscriptionDetailController"
        context: ViewContext
    }

    PageHeader {
        id: header
        x: (page.width - width) / 2
        width: page.contentWidth
        title: detail.name
    }

    component Rows: Column {
        property alias model: repeater.model
        width: parent ? parent.width : implicitWidth
        spacing: AppTheme.spacingSm
        Repeater {
            id: repeater
            delegate: Item {
                required property var modelData
                objectName: modelData.key
                width: parent.width
                implicitHeight: Math.max(rowTitle.implicitHeight, rowValue.implicitHeight)
                Text {
                    id: rowTitle
                    anchors.left: parent.left
                    anchors.right: rowValue.left
                    anchors.rightMargin: AppTheme.spacingSm
                    text: modelData.title
                    color: modelData.value.length > 0 ? AppTheme.textSecondary : AppTheme.textPrimary
                    font.pixelSize: AppTheme.fontBody
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignLeft
                }
                Text {
                    id: rowValue
                    anchors.right: parent.right
                    text: modelData.value
                    color: AppTheme.textPrimary
                    font.pixelSize: AppTheme.fontBody
                    font.weight: Font.Medium
                }
            }
        }
    }

    Flickable {
        anchors.top: header.bottom
        anchors.bottom: parent.bottom
        width: parent.width
        contentHeight: cards.implicitHeight + AppTheme.spacingXxl
        clip: true

        Column {
            id: cards
            x: (page.width - width) / 2
            width: page.contentWidth
            spacing: AppTheme.spacingLg

            SettingsCard {
                objectName: "subscriptionDetailSummary"
                width: parent.width
                Item {
                    width: parent.width
                    implicitHeight: Math.max(summaryName.implicitHeight, badge.implicitHeight)
                    Text {
                        id: summaryName
                        anchors.left: parent.left
                        anchors.right: badge.left
                        anchors.rightMargin: AppTheme.spacingSm
                        text: detail.name
                        color: AppTheme.textPrimary
                        font.pixelSize: AppTheme.fontTitle
                        font.weight: Font.DemiBold
                        wrapMode: Text.Wrap
                        horizontalAlignment: Text.AlignLeft
                    }
                    StatusBadge {
                        id: badge
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        text: detail.statusText
                        tint: detail.statusColor
                    }
                }
                SettingsInfoPanel {
                    objectName: "subscriptionDetailPending"
                    visible: detail.pendingText.length > 0
                    variant: SettingsInfoPanel.Warning
                    message: detail.pendingText
                }
            }

            SettingsCard {
                objectName: "subscriptionDetailBilling"
                width: parent.width
                title: L10n.subscriptionBillingCycle
                Rows { model: detail.billingRows }
            }

            SettingsCard {
                objectName: "subscriptionDetailDates"
                width: parent.width
                title: L10n.subscriptionDetails
                Rows { model: detail.detailRows }
            }

            SettingsCard {
                width: parent.width
                visible: detail.canCancel || detail.canUndo
                SecondaryButton {
                    objectName: "subscriptionDetailCancel"
                    visible: detail.canCancel
                    width: parent.width
                    labelColor: AppTheme.error
                    text: L10n.cancelSubscription
                    onClicked: detail.cancel()
                }
                PrimaryButton {
                    objectName: "subscriptionDetailUndo"
                    visible: detail.canUndo
                    width: parent.width
                    fillColor: AppTheme.earningGreen
                    text: L10n.undoCancellation
                    onClicked: detail.undo()
                }
            }
        }
    }
}
