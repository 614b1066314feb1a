import QtQuick
import QtQuick.Controls.Basic
import QuorbixNet

// One subscription in full: status, billing, dates, and cancel or undo.
PageScaffold {
    id: page
    objectName: "subscriptionDetailPage"
    // A record's labels and values: wider, and a value would sit too far from its label. With room
    // for two such columns the dates and the actions stand beside the summary and the billing.
    readonly property real gap: AppTheme.spacingLg
    readonly property bool twoColumns: width - 2 * sideMargin >= 2 * AppTheme.columnMinWidth + gap
    readonly property real columnWidth: twoColumns ? (contentWidth - gap) / 2 : contentWidth
    maxContentWidth: twoColumns ? 2 * AppTheme.messageMaxWidth + gap : AppTheme.messageMaxWidth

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
                    textFormat: Text.PlainText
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
                // A long value (a service name, a domain) wraps in its part of the row instead of
                // running over the label.
                TextMetrics {
                    id: valueMetrics
                    font: rowValue.font
                    text: modelData.value
                }
                Text {
                    textFormat: Text.PlainText
                    id: rowValue
                    anchors.right: parent.right
                    width: Math.min(Math.ceil(valueMetrics.advanceWidth) + 1, parent.width * 0.6)
                    text: modelData.value
                    color: AppTheme.textPrimary
                    font.pixelSize: AppTheme.fontBody
                    font.weight: Font.Medium
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignRight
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

        // Summary and billing first; in two columns the rest beside them (a Grid mirrors itself
        // right to left).
        Grid {
            id: cards
            x: (page.width - width) / 2
            columns: page.twoColumns ? 2 : 1
            columnSpacing: page.gap
            rowSpacing: AppTheme.spacingLg

            Column {
                objectName: "subscriptionDetailFirstColumn"
                width: page.columnWidth
                spacing: AppTheme.spacingLg

                SettingsCard {
                    objectName: "subscriptionDetailSummary"
                    width: parent.width
                    Item {
                        width: parent.width
                        implicitHeight: Math.max(summaryName.implicitHeight, badge.implicitHeight)
                        Text {
                            textFormat: Text.PlainText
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
            }

            Column {
                objectName: "subscriptionDetailSecondColumn"
                width: page.columnWidth
                spacing: AppTheme.spacingLg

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
}
