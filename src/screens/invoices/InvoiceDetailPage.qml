import QtQuick
import QtQuick.Controls.Basic
import QuorbixNet

// One invoice in full, with the way to pay or view it in the billing portal.
PageScaffold {
    id: page
    objectName: "invoiceDetailPage"
    // A record's labels and values: wider, and a value would sit too far from its label. With room
    // for two such columns the items, payments and notes stand beside the summary.
    readonly property real gap: AppTheme.spacingLg
    readonly property bool twoColumns: width - 2 * sideMargin >= 2 * AppTheme.columnMinWidth + gap
    readonly property real columnWidth: twoColumns ? (contentWidth - gap) / 2 : contentWidth
    maxContentWidth: twoColumns ? 2 * AppTheme.messageMaxWidth + gap : AppTheme.messageMaxWidth

    InvoiceDetailController {
        id: invoice
        objectName: "invoiceDetailController"
        context: ViewContext
    }

    PageHeader {
        id: header
        x: (page.width - width) / 2
        width: page.contentWidth
        title: invoice.title
        SecondaryButton {
            objectName: "invoiceRefreshButton"
            compact: true
            text: L10n.refresh
            onClicked: invoice.load()
        }
    }

    CircularProgress {
        anchors.centerIn: parent
        visible: invoice.phase === InvoiceDetailController.Loading
    }

    Column {
        objectName: "invoiceDetailError"
        anchors.centerIn: parent
        width: page.contentWidth
        visible: invoice.phase === InvoiceDetailController.Failed
        spacing: AppTheme.spacingMd
        Text {
            textFormat: Text.PlainText
            width: parent.width
            text: invoice.errorText
            color: AppTheme.textPrimary
            font.pixelSize: AppTheme.fontBody
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
        }
        SecondaryButton {
            anchors.horizontalCenter: parent.horizontalCenter
            text: L10n.retryButtonLabel
            onClicked: invoice.load()
        }
    }

    component Rows: Column {
        property alias model: repeater.model
        width: parent ? parent.width : implicitWidth
        spacing: AppTheme.spacingXs
        Repeater {
            id: repeater
            delegate: Item {
                required property string title
                required property string subtitle
                required property string trailing
                width: parent.width
                implicitHeight: Math.max(texts.implicitHeight, end.implicitHeight)
                Column {
                    id: texts
                    anchors.left: parent.left
                    anchors.right: end.left
                    anchors.rightMargin: AppTheme.spacingSm
                    Text {
                        textFormat: Text.PlainText
                        width: parent.width
                        text: title
                        color: AppTheme.textPrimary
                        font.pixelSize: AppTheme.fontBody
                        wrapMode: Text.Wrap
                        horizontalAlignment: Text.AlignLeft
                    }
                    Text {
                        textFormat: Text.PlainText
                        width: parent.width
                        visible: subtitle.length > 0
                        text: subtitle
                        color: AppTheme.textSecondary
                        font.pixelSize: AppTheme.fontSmall
                        horizontalAlignment: Text.AlignLeft
                    }
                }
                // A long value (a transaction id) wraps in its part of the row instead of running
                // over the label.
                TextMetrics {
                    id: endMetrics
                    font: end.font
                    text: trailing
                }
                Text {
                    textFormat: Text.PlainText
                    id: end
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    width: Math.min(Math.ceil(endMetrics.advanceWidth) + 1, parent.width * 0.6)
                    text: trailing
                    color: AppTheme.textPrimary
                    font.pixelSize: AppTheme.fontBody
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignRight
                }
            }
        }
    }

    component CardTitle: Text {
        textFormat: Text.PlainText
        width: parent ? parent.width : implicitWidth
        color: AppTheme.textPrimary
        font.pixelSize: AppTheme.fontTitle
        font.weight: Font.DemiBold
        horizontalAlignment: Text.AlignLeft
    }

    component Note: Text {
        textFormat: Text.PlainText
        width: parent ? parent.width : implicitWidth
        color: AppTheme.textSecondary
        font.pixelSize: AppTheme.fontBody
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignLeft
    }

    Flickable {
        anchors.top: header.bottom
        anchors.bottom: parent.bottom
        width: parent.width
        visible: invoice.phase === InvoiceDetailController.Ready
        contentHeight: cards.implicitHeight + AppTheme.spacingXxl
        clip: true

        // Summary first; in two columns the rest beside it (a Grid mirrors itself right to left).
        Grid {
            id: cards
            x: (page.width - width) / 2
            columns: page.twoColumns ? 2 : 1
            columnSpacing: page.gap
            rowSpacing: AppTheme.spacingLg

            Card {
                objectName: "invoiceSummary"
                width: page.columnWidth
                Item {
                    width: parent.width
                    implicitHeight: Math.max(statusTitle.implicitHeight, badge.implicitHeight)
                    // The badge names the status; the title names the figure below it.
                    CardTitle {
                        id: statusTitle
                        objectName: "invoiceSummaryTitle"
                        // Anchored, so that Arabic puts it at the card's right edge, beside the badge.
                        anchors.left: parent.left
                        anchors.right: badge.left
                        anchors.rightMargin: AppTheme.spacingSm
                        text: L10n.invoiceSummaryTotal
                    }
                    StatusBadge {
                        id: badge
                        anchors.right: parent.right
                        text: invoice.statusText
                        tint: invoice.statusColor
                    }
                }
                Text {
                    textFormat: Text.PlainText
                    objectName: "invoiceTotal"
                    width: parent.width
                    text: invoice.totalText
                    color: AppTheme.textPrimary
                    font.pixelSize: AppTheme.fontDisplay
                    font.weight: Font.Bold
                    horizontalAlignment: Text.AlignHCenter
                }
                Rows { model: invoice.summaryRows }
                Rows { model: invoice.dateRows }
                PrimaryButton {
                    objectName: "invoicePayButton"
                    width: parent.width
                    text: invoice.payable ? L10n.invoiceActionPay : L10n.invoiceActionViewInBrowser
                    onClicked: invoice.openPaymentPortal(false)
                }
                SecondaryButton {
                    objectName: "invoiceViewInBrowserButton"
                    anchors.horizontalCenter: parent.horizontalCenter
                    visible: invoice.payable
                    flat: true
                    text: L10n.invoiceActionViewInBrowser
                    onClicked: invoice.openPaymentPortal(true)
                }
            }

            Column {
                objectName: "invoiceDetailSecondColumn"
                width: page.columnWidth
                spacing: AppTheme.spacingLg

                Card {
                    objectName: "invoiceLineItems"
                    width: parent.width
                    CardTitle { text: L10n.invoiceLineItemsTitle }
                    Note { visible: !invoice.hasLineItems; text: L10n.invoiceLineItemsEmpty }
                    Rows { model: invoice.lineItems }
                }

                Card {
                    objectName: "invoiceTransactions"
                    width: parent.width
                    CardTitle { text: L10n.invoiceTransactionsTitle }
                    Note { visible: !invoice.hasTransactions; text: L10n.invoiceTransactionsEmpty }
                    Rows { model: invoice.transactions }
                }

                Card {
                    objectName: "invoiceNotes"
                    width: parent.width
                    visible: invoice.notes.length > 0
                    CardTitle { text: L10n.invoiceNotesTitle }
                    Note { text: invoice.notes }
                }
            }
        }
    }
}
