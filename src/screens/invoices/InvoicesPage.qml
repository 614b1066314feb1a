import QtQuick
import QtQuick.Controls.Basic
import QuorbixNet

// The account's invoices, most urgent first, filtered by status and loaded page by page.
PageScaffold {
    id: page
    objectName: "invoicesPage"

    InvoicesController {
        id: invoices
        objectName: "invoicesController"
        context: ViewContext
    }

    PageHeader {
        id: header
        x: (page.width - width) / 2
        width: page.contentWidth
        title: L10n.invoicesTitle
        NotificationBell { objectName: "invoicesNotificationBell" }
    }

    CircularProgress {
        anchors.centerIn: parent
        visible: invoices.phase === InvoicesController.FirstLoad
    }

    Column {
        objectName: "invoicesError"
        anchors.centerIn: parent
        width: page.contentWidth
        visible: invoices.phase === InvoicesController.Failed
        spacing: AppTheme.spacingMd
        Text {
            textFormat: Text.PlainText
            width: parent.width
            text: invoices.errorText
            color: AppTheme.textPrimary
            font.pixelSize: AppTheme.fontBody
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
        }
        SecondaryButton {
            anchors.horizontalCenter: parent.horizontalCenter
            text: L10n.retryButtonLabel
            onClicked: invoices.refresh()
        }
    }

    SettingsFilterTabs {
        id: filters
        objectName: "invoiceFilters"
        chipNamePrefix: "invoiceFilter"
        anchors.top: header.bottom
        x: (page.width - width) / 2
        width: page.contentWidth
        visible: invoices.phase === InvoicesController.Ready
        // The first item is "all" (no value); the others carry their index.
        items: invoices.filterLabels.map((label, i) => ({ label: label, value: i === 0 ? undefined : i,
                                                        color: i === 0 ? AppTheme.accent : invoices.filterColors[i] }))
        selectedValue: invoices.filterIndex === 0 ? undefined : invoices.filterIndex
        onChosen: value => invoices.selectFilter(value === undefined ? 0 : value)
    }

    ListView {
        id: list
        objectName: "invoiceList"
        anchors.top: filters.bottom
        anchors.topMargin: AppTheme.spacingMd
        anchors.bottom: parent.bottom
        x: (page.width - width) / 2
        width: page.contentWidth
        visible: invoices.phase === InvoicesController.Ready
        clip: true
        spacing: AppTheme.spacingSm
        model: invoices.invoices
        onContentYChanged: invoices.scrolled(contentHeight - (contentY - originY) - height)
        onDragEnded: if (contentY < originY - AppTheme.controlHeight) invoices.refresh()
        Text {
            textFormat: Text.PlainText
            objectName: "invoiceEmpty"
            anchors.centerIn: parent
            visible: list.count === 0
            text: L10n.invoiceEmptyState
            color: AppTheme.textSecondary
            font.pixelSize: AppTheme.fontBody
        }
        footer: Item {
            width: list.width
            height: invoices.hasMore && list.count > 0 ? AppTheme.controlHeight + AppTheme.spacingMd : 0
            visible: height > 0
            CircularProgress {
                anchors.centerIn: parent
                visible: invoices.loadingMore
            }
            SecondaryButton {
                anchors.centerIn: parent
                visible: !invoices.loadingMore
                flat: true
                text: L10n.retryButtonLabel
                onClicked: invoices.loadMore()
            }
        }
        delegate: Rectangle {
            id: row
            required property int index
            required property var invoiceId
            required property string number
            required property string created
            required property string statusText
            required property color statusColor
            required property string total
            required property string balance
            required property string due
            objectName: "invoiceRow" + index
            width: list.width
            implicitHeight: rowColumn.implicitHeight + 2 * AppTheme.spacingLg
            radius: AppTheme.radiusLarge
            color: AppTheme.cardColor
            border.color: invoices.highlightedInvoiceId === row.invoiceId ? AppTheme.accent : AppTheme.divider
            Behavior on border.color { ColorAnimation { duration: 350; easing.type: Easing.OutCubic } }

            Column {
                id: rowColumn
                x: AppTheme.spacingLg
                y: AppTheme.spacingLg
                width: parent.width - 2 * AppTheme.spacingLg
                spacing: AppTheme.spacingXs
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
                            text: row.number
                            color: AppTheme.textPrimary
                            font.pixelSize: AppTheme.fontBody
                            font.weight: Font.DemiBold
                            horizontalAlignment: Text.AlignLeft
                        }
                        Text {
                            textFormat: Text.PlainText
                            width: parent.width
                            visible: row.created.length > 0
                            text: row.created
                            color: AppTheme.textSecondary
                            font.pixelSize: AppTheme.fontSmall
                            horizontalAlignment: Text.AlignLeft
                        }
                    }
                    StatusBadge {
                        id: badge
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        text: row.statusText
                        tint: row.statusColor
                    }
                }
                Repeater {
                    model: [[L10n.invoiceSummaryTotal, row.total], [L10n.invoiceSummaryBalance, row.balance], [L10n.invoiceLabelDue, row.due]]
                    delegate: Item {
                        required property var modelData
                        width: rowColumn.width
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
            }
            TapHandler { onTapped: invoices.openInvoice(row.index) }
        }
    }

    Connections {
        target: invoices
        function onChanged() {
            const i = invoices.invoices.indexOfInvoice(invoices.highlightedInvoiceId)
            if (i >= 0) list.positionViewAtIndex(i, ListView.Contain)
        }
    }
}
