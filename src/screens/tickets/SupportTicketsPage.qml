import QtQuick
import QtQuick.Controls.Basic
import QuorbixNet

// The account's support tickets, newest activity as the server orders them; a row opens its
// thread, the button a new ticket.
PageScaffold {
    id: page
    objectName: "supportTicketsPage"

    SupportTicketsController {
        id: tickets
        objectName: "supportTicketsController"
        context: ViewContext
    }

    PageHeader {
        id: header
        x: (page.width - width) / 2
        width: page.contentWidth
        title: L10n.supportTicketsTitle
        NotificationBell { objectName: "ticketsNotificationBell" }
    }

    ListPage {
        id: body
        objectName: "supportTicketsList"
        anchors.top: header.bottom
        anchors.bottom: newTicket.top
        anchors.bottomMargin: AppTheme.spacingMd
        x: (page.width - width) / 2
        width: page.contentWidth
        phase: tickets.phase === SupportTicketsController.Loading ? ListPage.Phase.Loading
             : tickets.phase === SupportTicketsController.Failed ? ListPage.Phase.Failed
             : tickets.phase === SupportTicketsController.Empty ? ListPage.Phase.Empty : ListPage.Phase.Ready
        emptyText: L10n.supportTicketsEmptyState
        errorText: L10n.supportTicketsErrorState + "\n" + tickets.errorText
        retryText: L10n.retryButtonLabel
        onRetry: tickets.reload()
        model: tickets.tickets
        delegate: Rectangle {
            id: row
            required property int index
            required property var ticketId
            required property string subject
            required property string statusText
            required property color statusColor
            required property string subtitle
            objectName: "ticketRow" + index
            width: ListView.view.width
            implicitHeight: rowContent.implicitHeight + 2 * AppTheme.spacingLg
            radius: AppTheme.radiusLarge
            color: AppTheme.cardColor
            border.color: tickets.highlightedTicketId === row.ticketId ? AppTheme.accent : AppTheme.divider
            Behavior on border.color { ColorAnimation { duration: 350; easing.type: Easing.OutCubic } }

            Row {
                id: rowContent
                x: AppTheme.spacingLg
                y: AppTheme.spacingLg
                width: parent.width - 2 * AppTheme.spacingLg
                spacing: AppTheme.spacingMd
                Rectangle {
                    width: AppTheme.checkBoxSize
                    height: width
                    radius: width / 2
                    anchors.verticalCenter: parent.verticalCenter
                    color: row.statusColor
                }
                Column {
                    width: parent.width - AppTheme.checkBoxSize - badge.width - 2 * parent.spacing
                    spacing: AppTheme.spacingXxs
                    Text {
                        textFormat: Text.PlainText
                        width: parent.width
                        text: row.subject
                        color: AppTheme.textPrimary
                        font.pixelSize: AppTheme.fontBody
                        font.weight: Font.DemiBold
                        elide: Text.ElideRight
                        horizontalAlignment: Text.AlignLeft
                    }
                    Text {
                        textFormat: Text.PlainText
                        width: parent.width
                        text: row.subtitle
                        color: AppTheme.textSecondary
                        font.pixelSize: AppTheme.fontSmall
                        elide: Text.ElideRight
                        horizontalAlignment: Text.AlignLeft
                    }
                }
                StatusBadge {
                    id: badge
                    anchors.verticalCenter: parent.verticalCenter
                    text: row.statusText
                    tint: row.statusColor
                }
            }
            TapHandler {
                onTapped: tickets.openTicket(row.ticketId)
            }
        }
    }

    // Pulling the list down past the top reloads it.
    Connections {
        target: body.list
        function onDragEnded() {
            if (body.list.contentY < body.list.originY - AppTheme.controlHeight) tickets.refresh()
        }
    }

    Connections {
        target: tickets
        function onChanged() {
            const i = tickets.tickets.indexOfTicket(tickets.highlightedTicketId)
            if (i >= 0) body.list.positionViewAtIndex(i, ListView.Contain)
        }
    }

    PrimaryButton {
        id: newTicket
        objectName: "newTicketButton"
        anchors.bottom: parent.bottom
        anchors.bottomMargin: AppTheme.spacingLg
        anchors.right: parent.right
        anchors.rightMargin: page.sideMargin
        text: "+  " + L10n.createTicketButtonLabel
        onClicked: tickets.openNewTicket()
    }
}
