import QtQuick
import QtQuick.Controls.Basic
import QuorbixNet

// One ticket as a conversation with a composer at the bottom; closes with true after a reply or
// a close.
PageScaffold {
    id: page
    objectName: "ticketDetailPage"

    TicketDetailController {
        id: ticket
        objectName: "ticketDetailController"
        context: ViewContext
        onReplyCleared: replyField.text = ""
    }

    PageHeader {
        id: header
        x: (page.width - width) / 2
        width: page.contentWidth
        title: L10n.ticketDetailTitle
        SecondaryButton {
            objectName: "closeTicketButton"
            visible: ticket.canClose && ticket.phase === TicketDetailController.Ready
            enabled: !ticket.closing
            compact: true
            labelColor: AppTheme.error
            text: L10n.closeTicketAction
            onClicked: ticket.closeTicket()
        }
    }

    CircularProgress {
        anchors.centerIn: parent
        visible: ticket.phase === TicketDetailController.Loading
    }

    Column {
        objectName: "ticketDetailError"
        anchors.centerIn: parent
        width: page.contentWidth
        visible: ticket.phase === TicketDetailController.Failed
        spacing: AppTheme.spacingMd
        Text {
            textFormat: Text.PlainText
            width: parent.width
            text: L10n.supportTicketsErrorState
            color: AppTheme.textPrimary
            font.pixelSize: AppTheme.fontTitle
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
        }
        Text {
            textFormat: Text.PlainText
            width: parent.width
            text: ticket.errorText
            color: AppTheme.textSecondary
            font.pixelSize: AppTheme.fontBody
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
        }
        SecondaryButton {
            anchors.horizontalCenter: parent.horizontalCenter
            text: L10n.retryButtonLabel
            onClicked: ticket.load()
        }
    }

    ListView {
        id: thread
        objectName: "ticketThread"
        anchors.top: header.bottom
        anchors.bottom: composer.top
        anchors.bottomMargin: AppTheme.spacingSm
        x: (page.width - width) / 2
        width: page.contentWidth
        visible: ticket.phase === TicketDetailController.Ready
        clip: true
        spacing: AppTheme.spacingMd
        model: ticket.messages
        onDragEnded: if (contentY < originY - AppTheme.controlHeight) ticket.refreshThread()
        // The page may be gone by the time the call comes.
        onCountChanged: Qt.callLater(() => { if (ticket && ticket.hasReplies) thread.positionViewAtEnd() })
        header: Column {
            width: thread.width
            spacing: AppTheme.spacingMd
            bottomPadding: AppTheme.spacingMd
            Card {
                objectName: "ticketMetadata"
                width: parent.width
                Text {
                    textFormat: Text.PlainText
                    width: parent.width
                    text: ticket.subject
                    color: AppTheme.textPrimary
                    font.pixelSize: AppTheme.fontTitle
                    font.weight: Font.DemiBold
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignLeft
                }
                Row {
                    spacing: AppTheme.spacingSm
                    StatusBadge { text: ticket.statusText; tint: ticket.statusColor }
                    StatusBadge { visible: ticket.priorityText.length > 0; text: ticket.priorityText; tint: ticket.priorityColor }
                }
                Repeater {
                    model: [[L10n.departmentFieldLabel, ticket.departmentName], [L10n.ticketMetadataCreated, ticket.createdText],
                            [L10n.ticketMetadataLastReply, ticket.lastReplyText]]
                    delegate: Row {
                        required property var modelData
                        width: parent.width
                        visible: modelData[1].length > 0
                        Text {
                            textFormat: Text.PlainText
                            width: parent.width * 2 / 5
                            text: modelData[0]
                            color: AppTheme.textSecondary
                            font.pixelSize: AppTheme.fontSmall
                            horizontalAlignment: Text.AlignLeft
                        }
                        Text {
                            textFormat: Text.PlainText
                            width: parent.width * 3 / 5
                            text: modelData[1]
                            color: AppTheme.textPrimary
                            font.pixelSize: AppTheme.fontSmall
                            horizontalAlignment: Text.AlignRight
                            elide: Text.ElideRight
                        }
                    }
                }
            }
        }
        delegate: Item {
            id: bubble
            required property int index
            required property string author
            required property string dateText
            required property string html
            required property bool isAdmin
            required property var attachmentNames
            required property string diagnostics
            width: thread.width
            implicitHeight: body.implicitHeight + (bubble.index === 0 ? separator.height : 0)

            Rectangle {
                id: body
                width: thread.width * (page.width < AppTheme.breakpointTablet ? 0.85 : 0.6)
                implicitHeight: bubbleColumn.implicitHeight + 2 * AppTheme.spacingMd
                anchors.left: bubble.isAdmin ? parent.left : undefined
                anchors.right: bubble.isAdmin ? undefined : parent.right
                radius: AppTheme.radiusLarge
                color: bubble.isAdmin ? AppTheme.surfaceVariant : AppTheme.cardColor
                border.color: bubble.isAdmin ? AppTheme.accent : AppTheme.divider

                Column {
                    id: bubbleColumn
                    x: AppTheme.spacingMd
                    y: AppTheme.spacingMd
                    width: parent.width - 2 * AppTheme.spacingMd
                    spacing: AppTheme.spacingXs
                    Text {
                        textFormat: Text.PlainText
                        width: parent.width
                        text: bubble.author + "  ·  " + bubble.dateText
                        color: bubble.isAdmin ? AppTheme.accent : AppTheme.textPrimary
                        font.pixelSize: AppTheme.fontSmall
                        font.weight: Font.DemiBold
                        elide: Text.ElideRight
                        horizontalAlignment: Text.AlignLeft
                    }
                    ServerHtmlText {
                        objectName: "ticketMessage" + bubble.index
                        html: bubble.html
                        onLinkTapped: (link) => ticket.openLink(link)
                    }
                    // The diagnostics sent with the message: folded under one line until asked for.
                    Column {
                        id: diagnosticsBlock
                        visible: bubble.diagnostics.length > 0
                        width: parent.width
                        property bool open: false
                        Text {
                            textFormat: Text.PlainText
                            objectName: "ticketDiagnosticsToggle" + bubble.index
                            width: parent.width
                            text: (diagnosticsBlock.open ? "\u25BE " : "\u25B8 ") + L10n.diagnostics
                            color: AppTheme.accent
                            font.pixelSize: AppTheme.fontSmall
                            horizontalAlignment: Text.AlignLeft
                            TapHandler { onTapped: diagnosticsBlock.open = !diagnosticsBlock.open }
                        }
                        Text {
                            objectName: "ticketDiagnostics" + bubble.index
                            visible: diagnosticsBlock.open
                            width: parent.width
                            text: bubble.diagnostics
                            textFormat: Text.PlainText
                            color: AppTheme.textSecondary
                            font.family: "monospace"
                            font.pixelSize: AppTheme.fontCaption
                            wrapMode: Text.WrapAnywhere
                            horizontalAlignment: Text.AlignLeft
                        }
                    }
                    Flow {
                        width: parent.width
                        spacing: AppTheme.spacingXs
                        visible: bubble.attachmentNames.length > 0
                        Repeater {
                            model: bubble.attachmentNames
                            delegate: SecondaryButton {
                                required property int index
                                required property string modelData
                                objectName: "attachmentChip" + bubble.index + "_" + index
                                compact: true
                                text: modelData
                                onClicked: ticket.openAttachment(bubble.index, index)
                            }
                        }
                    }
                }
            }
            Item {
                id: separator
                visible: bubble.index === 0
                anchors.top: body.bottom
                width: parent.width
                height: visible ? repliesLabel.implicitHeight + 2 * AppTheme.spacingMd : 0
                Text {
                    textFormat: Text.PlainText
                    id: repliesLabel
                    anchors.centerIn: parent
                    text: ticket.hasReplies ? L10n.ticketRepliesHeader : L10n.noRepliesPlaceholder
                    color: AppTheme.textSecondary
                    font.pixelSize: AppTheme.fontSmall
                }
            }
        }
    }

    Rectangle {
        id: composer
        objectName: "replyComposer"
        anchors.bottom: parent.bottom
        width: parent.width
        visible: ticket.phase === TicketDetailController.Ready
        height: visible ? composerColumn.implicitHeight + 2 * AppTheme.spacingMd : 0
        color: AppTheme.cardColor
        border.color: AppTheme.divider

        Column {
            id: composerColumn
            x: (page.width - width) / 2
            y: AppTheme.spacingMd
            width: page.contentWidth
            spacing: AppTheme.spacingSm
            Flow {
                width: parent.width
                spacing: AppTheme.spacingXs
                visible: ticket.pendingAttachmentNames.length > 0
                Repeater {
                    model: ticket.pendingAttachmentNames
                    delegate: SecondaryButton {
                        required property int index
                        required property string modelData
                        objectName: "pendingAttachment" + index
                        compact: true
                        text: modelData + "  \u2715"
                        onClicked: ticket.removeAttachment(index)
                    }
                }
            }
            CheckRow {
                objectName: "includeDiagnostics"
                label: L10n.includeDiagnostics
                checked: ticket.includeDiagnostics
                onCheckedChanged: ticket.includeDiagnostics = checked
            }
            Row {
                width: parent.width
                spacing: AppTheme.spacingSm
                SecondaryButton {
                    id: attach
                    objectName: "attachButton"
                    compact: true
                    text: "+"
                    ToolTip.text: L10n.addAttachment
                    ToolTip.visible: hovered
                    onClicked: ticket.pickAttachments()
                }
                TextArea {
                    id: replyField
                    objectName: "replyInput"
                    width: parent.width - attach.width - send.width - 2 * parent.spacing
                    placeholderText: L10n.replyInputPlaceholder
                    wrapMode: TextEdit.Wrap
                    font.pixelSize: AppTheme.fontBody
                    color: AppTheme.textPrimary
                    placeholderTextColor: AppTheme.textSecondary
                    onTextChanged: ticket.replyText = text
                    background: Rectangle {
                        radius: AppTheme.radiusMedium
                        color: AppTheme.surfaceVariant
                    }
                }
                PrimaryButton {
                    id: send
                    objectName: "sendReplyButton"
                    compact: true
                    enabled: !ticket.submitting
                    opacity: ticket.submitting ? 0.5 : 1
                    text: L10n.replyButtonLabel
                    onClicked: ticket.submitReply()
                }
            }
        }
    }
}
