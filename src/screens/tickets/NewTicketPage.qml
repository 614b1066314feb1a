import QtQuick
import QtQuick.Controls.Basic
import QuorbixNet

// The new-ticket form; from 768 wide an assist column with guidance stands beside it.
PageScaffold {
    id: page
    objectName: "newTicketPage"
    maxContentWidth: wide ? 1160 : 720
    readonly property bool wide: form.showsAssistColumn(width)

    NewTicketController {
        id: form
        objectName: "newTicketController"
        context: ViewContext
    }

    PageHeader {
        id: header
        x: (page.width - width) / 2
        width: page.contentWidth
        title: L10n.createTicketPageTitle
    }

    CircularProgress {
        anchors.centerIn: parent
        visible: form.phase === NewTicketController.Loading
    }

    Column {
        objectName: "newTicketError"
        anchors.centerIn: parent
        width: page.contentWidth
        visible: form.phase === NewTicketController.Failed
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
            text: form.errorText
            color: AppTheme.textSecondary
            font.pixelSize: AppTheme.fontBody
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
        }
        SecondaryButton {
            anchors.horizontalCenter: parent.horizontalCenter
            text: L10n.retryButtonLabel
            onClicked: form.loadDepartments()
        }
    }

    component Guidance: Rectangle {
        property string text: ""
        width: parent ? parent.width : implicitWidth
        implicitHeight: guidanceColumn.implicitHeight + 2 * AppTheme.spacingMd
        radius: AppTheme.radiusMedium
        color: AppTheme.surfaceVariant
        id: guidance
        Column {
            id: guidanceColumn
            x: AppTheme.spacingMd
            y: AppTheme.spacingMd
            width: parent.width - 2 * AppTheme.spacingMd
            spacing: AppTheme.spacingXxs
            Text {
                textFormat: Text.PlainText
                width: parent.width
                text: L10n.newTicketAssistTitle
                color: AppTheme.textPrimary
                font.pixelSize: AppTheme.fontSmall
                font.weight: Font.DemiBold
                horizontalAlignment: Text.AlignLeft
            }
            Text {
                textFormat: Text.PlainText
                width: parent.width
                text: guidance.text
                color: AppTheme.textSecondary
                font.pixelSize: AppTheme.fontSmall
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignLeft
            }
        }
    }

    component Heading: Text {
        textFormat: Text.PlainText
        width: parent ? parent.width : implicitWidth
        color: AppTheme.textPrimary
        font.pixelSize: AppTheme.fontTitle
        font.weight: Font.DemiBold
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignLeft
    }

    component Body: Text {
        textFormat: Text.PlainText
        width: parent ? parent.width : implicitWidth
        color: AppTheme.textSecondary
        font.pixelSize: AppTheme.fontBody
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignLeft
    }

    Flickable {
        id: scroller
        objectName: "newTicketForm"
        anchors.top: header.bottom
        anchors.bottom: parent.bottom
        width: parent.width
        visible: form.phase === NewTicketController.Form
        contentHeight: layoutRow.implicitHeight + AppTheme.spacingXxl
        clip: true

        Row {
            id: layoutRow
            x: (page.width - width) / 2
            width: page.contentWidth
            spacing: AppTheme.spacingXxl

            Column {
                id: composerColumn
                width: page.wide ? layoutRow.width - assist.width - layoutRow.spacing : layoutRow.width
                spacing: AppTheme.spacingLg

                Card {
                    width: parent.width
                    Heading { text: L10n.newTicketIntroTitle }
                    Body { text: L10n.newTicketIntroBody }
                }

                Card {
                    id: details
                    width: parent.width
                    Heading { text: L10n.newTicketIssueDetailsTitle }
                    Grid {
                        id: pickers
                        width: parent.width
                        columns: width >= 560 ? 2 : 1
                        columnSpacing: AppTheme.spacingLg
                        rowSpacing: AppTheme.spacingSm
                        readonly property real cell: pickers.columns === 2 ? (width - columnSpacing) / 2 : width
                        Column {
                            width: pickers.cell
                            spacing: AppTheme.spacingXxs
                            Body { text: L10n.departmentFieldLabel }
                            ThemedComboBox {
                                objectName: "new-ticket-department-field"
                                width: parent.width
                                model: form.departmentNames
                                currentIndex: form.departmentIndex
                                onActivated: (i) => form.departmentIndex = i
                            }
                            ErrorLine { objectName: "new-ticket-department-error"; text: form.departmentError }
                        }
                        Column {
                            width: pickers.cell
                            spacing: AppTheme.spacingXxs
                            Body { text: L10n.priorityFieldLabel }
                            ThemedComboBox {
                                objectName: "new-ticket-priority-field"
                                width: parent.width
                                model: form.priorityLabels
                                currentIndex: form.priorityIndex
                                onActivated: (i) => form.priorityIndex = i
                            }
                        }
                    }
                    Body { text: L10n.subjectFieldLabel }
                    FormField {
                        fieldName: "new-ticket-subject-field"
                        error: form.subjectError
                        onTextChanged: form.subject = text
                    }
                }

                Card {
                    width: parent.width
                    Heading { text: L10n.newTicketMessageSectionTitle }
                    Body { text: L10n.newTicketMessageHint }
                    TextArea {
                        objectName: "new-ticket-message-field"
                        width: parent.width
                        implicitHeight: Math.max(AppTheme.controlHeight * 3, contentHeight + topPadding + bottomPadding)
                        placeholderText: L10n.messageFieldLabel
                        wrapMode: TextEdit.Wrap
                        font.pixelSize: AppTheme.fontBody
                        color: AppTheme.textPrimary
                        placeholderTextColor: AppTheme.textSecondary
                        onTextChanged: form.message = text
                        background: Rectangle {
                            radius: AppTheme.radiusMedium
                            color: AppTheme.surfaceVariant
                        }
                    }
                    ErrorLine { objectName: "new-ticket-message-error"; text: form.messageError }
                }

                Card {
                    width: parent.width
                    Heading { text: L10n.newTicketAttachmentsTitle }
                    SecondaryButton {
                        objectName: "new-ticket-add-attachment"
                        text: L10n.addAttachment
                        onClicked: form.pickAttachments()
                    }
                    Repeater {
                        model: form.attachmentNames
                        delegate: SettingsRow {
                            required property int index
                            required property string modelData
                            label: modelData
                            subtitle: form.attachmentSizes[index] ?? ""
                            SecondaryButton {
                                objectName: "remove-attachment-" + modelData
                                compact: true
                                flat: true
                                text: "\u2715"
                                onClicked: form.removeAttachment(index)
                            }
                        }
                    }
                    Rectangle {
                        objectName: "new-ticket-empty-attachments-prompt"
                        visible: form.attachmentNames.length === 0
                        width: parent.width
                        implicitHeight: emptyColumn.implicitHeight + 2 * AppTheme.spacingLg
                        radius: AppTheme.radiusMedium
                        color: AppTheme.transparent
                        border.color: AppTheme.divider
                        Accessible.role: Accessible.Button
                        Accessible.name: L10n.addAttachment
                        Column {
                            id: emptyColumn
                            x: AppTheme.spacingLg
                            y: AppTheme.spacingLg
                            width: parent.width - 2 * AppTheme.spacingLg
                            spacing: AppTheme.spacingXxs
                            Text {
                                textFormat: Text.PlainText
                                width: parent.width
                                text: L10n.newTicketAttachmentEmptyTitle
                                color: AppTheme.textPrimary
                                font.pixelSize: AppTheme.fontBody
                                horizontalAlignment: Text.AlignHCenter
                            }
                            Body {
                                text: L10n.newTicketAttachmentEmptyBody
                                horizontalAlignment: Text.AlignHCenter
                            }
                        }
                        TapHandler { onTapped: form.pickAttachments() }
                    }
                    Guidance { visible: !page.wide; text: form.guidelines }
                }

                Card {
                    width: parent.width
                    Heading { text: L10n.submitTicketButtonLabel }
                    Body { text: L10n.newTicketAssistBody }
                    CheckRow {
                        objectName: "includeDiagnostics"
                        label: L10n.includeDiagnostics
                        checked: form.includeDiagnostics
                        onCheckedChanged: form.includeDiagnostics = checked
                    }
                    PrimaryButton {
                        objectName: "new-ticket-submit-button"
                        width: parent.width
                        enabled: !form.submitting
                        text: L10n.submitTicketButtonLabel
                        onClicked: form.submit()
                    }
                }
            }

            Column {
                id: assist
                objectName: "new-ticket-assist-panel"
                visible: page.wide
                width: page.wide ? (AppTheme.deviceClass(page.width) === AppTheme.Tablet ? 260 : 320) : 0
                spacing: AppTheme.spacingLg
                Card {
                    width: parent.width
                    Heading { text: L10n.newTicketAssistTitle }
                    Body { text: L10n.newTicketAssistBody }
                    Guidance { text: form.guidelines }
                    Body { text: L10n.priorityFieldLabel }
                    Row {
                        spacing: AppTheme.spacingXs
                        Repeater {
                            model: form.priorityLabels
                            delegate: StatusBadge {
                                required property int index
                                required property string modelData
                                text: modelData
                                tint: form.priorityColors[index]
                            }
                        }
                    }
                }
                Card {
                    width: parent.width
                    Heading { text: L10n.newTicketChecklistTitle }
                    Repeater {
                        model: [L10n.departmentFieldLabel, L10n.subjectFieldLabel, L10n.messageFieldLabel, L10n.addAttachment]
                        // Ticked only where the form holds it.
                        delegate: Text {
                            textFormat: Text.PlainText
                            required property int index
                            required property string modelData
                            readonly property bool done: form.checklist[index] === true
                            objectName: "new-ticket-checklist-" + index
                            width: parent.width
                            text: (done ? "\u2713  " : "\u25CB  ") + modelData
                            color: done ? AppTheme.textPrimary : AppTheme.textSecondary
                            font.pixelSize: AppTheme.fontBody
                            horizontalAlignment: Text.AlignLeft
                        }
                    }
                }
            }
        }
    }
}
