import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import QuorbixNet

// The application's styled modal dialog over a half-transparent black barrier; renders the
// dialog service's current request.
Popup {
    id: dialog
    objectName: "premiumDialog"
    parent: T.Overlay.overlay
    // Above the other root dialogs: they ask it for their confirmations.
    z: 1
    anchors.centerIn: parent
    width: Math.min(ViewContext.dialogs.maxWidth, (parent ? parent.width : ViewContext.dialogs.maxWidth) - 48)
    padding: AppTheme.spacingXxl
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    // Escape or a tap on the barrier closes the dialog without an answer; the next waiting one then opens.
    onClosed: if (ViewContext.dialogs.open) ViewContext.dialogs.dismiss()
    Component.onCompleted: if (ViewContext.dialogs.open) open()

    Connections {
        target: ViewContext.dialogs
        function onChanged() {
            if (ViewContext.dialogs.open && !dialog.visible) dialog.open()
            else if (!ViewContext.dialogs.open && dialog.visible) dialog.close()
        }
    }

    readonly property color kindColor: AppTheme.dialogAccent(ViewContext.dialogs.kind)

    T.Overlay.modal: Rectangle { color: AppTheme.barrier }

    background: Rectangle {
        color: AppTheme.cardColor
        radius: AppTheme.radiusLarge
        border.color: AppTheme.divider
    }

    // The window's height bounds the dialog: the body scrolls, header and buttons stay.
    readonly property real maxHeight: Math.max(0, (parent ? parent.height : 0) - 48)

    contentItem: Column {
        id: layout
        spacing: AppTheme.spacingLg

        Rectangle {
            id: badge
            objectName: "premiumDialogBadge"
            visible: ViewContext.dialogs.showBadge
            width: 48
            height: 48
            radius: width / 2
            // A filled disc of the kind's colour: the glyph reads on it on light and dark cards.
            color: dialog.kindColor
            anchors.horizontalCenter: parent.horizontalCenter
            Text {
                textFormat: Text.PlainText
                anchors.centerIn: parent
                text: ViewContext.dialogs.badgeGlyph
                color: AppTheme.labelOn(dialog.kindColor)
                font.pixelSize: AppTheme.fontDisplay
                font.weight: Font.Bold
            }
        }

        Text {
            textFormat: Text.PlainText
            id: titleText
            objectName: "premiumDialogTitle"
            width: parent.width
            text: ViewContext.dialogs.title
            color: AppTheme.textPrimary
            font.pixelSize: AppTheme.fontTitle
            font.weight: Font.DemiBold
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }

        Flickable {
            id: body
            objectName: "premiumDialogBody"
            visible: ViewContext.dialogs.message.length > 0 || ViewContext.dialogs.content.length > 0
            width: parent.width
            readonly property real fixedHeight: (badge.visible ? badge.height + layout.spacing : 0)
                                                + titleText.height + layout.spacing
                                                + (actionsRow.visible ? actionsRow.height + layout.spacing : 0)
                                                + 2 * dialog.padding
            height: Math.min(bodyColumn.implicitHeight, Math.max(AppTheme.controlHeight, dialog.maxHeight - fixedHeight))
            contentHeight: bodyColumn.implicitHeight
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {
                objectName: "premiumDialogScrollBar"
                policy: body.contentHeight > body.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
            }

            Column {
                id: bodyColumn
                width: body.width
                Text {
                    textFormat: Text.PlainText
                    objectName: "premiumDialogMessage"
                    visible: ViewContext.dialogs.content.length === 0
                    width: parent.width
                    text: ViewContext.dialogs.message
                    color: AppTheme.textSecondary
                    font.pixelSize: AppTheme.fontBody
                    lineHeight: 1.5
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                }
                Loader {
                    objectName: "premiumDialogContent"
                    width: parent.width
                    active: ViewContext.dialogs.content.length > 0
                    sourceComponent: ViewContext.dialogs.content === "proxyManualConfig" ? proxyManualConfig : null
                }
            }
        }

        Row {
            id: actionsRow
            visible: ViewContext.dialogs.actions.length > 0
            objectName: "premiumDialogActions"
            spacing: AppTheme.spacingMd
            anchors.horizontalCenter: parent.horizontalCenter

            Repeater {
                model: ViewContext.dialogs.actions
                delegate: Button {
                    id: button
                    required property var modelData
                    required property int index
                    readonly property int dialogId: ViewContext.dialogs.dialogId
                    // A primary button is filled with the accent, or the danger red when dangerous.
                    readonly property bool filled: modelData.isPrimary
                    readonly property color fill: modelData.isDangerous ? AppTheme.dangerFill : dialog.kindColor
                    objectName: "premiumDialogAction" + index
                    text: modelData.label
                    onClicked: ViewContext.dialogs.choose(dialogId, index)
                    contentItem: Text {
                        textFormat: Text.PlainText
                        text: parent.text
                        color: button.filled ? AppTheme.labelOn(button.fill) : AppTheme.textPrimary
                        font.pixelSize: AppTheme.fontBody
                        font.weight: Font.DemiBold
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                    background: Rectangle {
                        implicitWidth: 112
                        implicitHeight: AppTheme.controlHeight
                        radius: AppTheme.radiusMedium
                        color: button.filled ? button.fill : AppTheme.transparent
                        border.color: button.filled ? AppTheme.transparent : AppTheme.divider
                    }
                }
            }
        }
    }

    // The manual proxy configuration: the explanation, the address to enter (selectable, monospace,
    // with Copy) and the tip.
    Component {
        id: proxyManualConfig
        Column {
            id: proxyContent
            readonly property var values: ViewContext.dialogs.contentData
            spacing: AppTheme.spacingMd
            Text {
                textFormat: Text.PlainText
                width: parent.width
                text: proxyContent.values.explanation || ""
                color: AppTheme.textSecondary
                font.pixelSize: AppTheme.fontBody
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignLeft
            }
            Rectangle {
                width: parent.width
                height: addressColumn.implicitHeight + 2 * AppTheme.spacingMd
                radius: AppTheme.radiusMedium
                color: AppTheme.faintTint(AppTheme.accent)
                Column {
                    id: addressColumn
                    x: AppTheme.spacingMd
                    y: AppTheme.spacingMd
                    width: parent.width - 2 * AppTheme.spacingMd
                    spacing: AppTheme.spacingXs
                    Text {
                        textFormat: Text.PlainText
                        text: proxyContent.values.label || ""
                        color: AppTheme.textSecondary
                        font.pixelSize: AppTheme.fontCaption
                    }
                    Row {
                        width: parent.width
                        spacing: AppTheme.spacingSm
                        TextEdit {
                            objectName: "proxyAddressText"
                            width: parent.width - copyButton.width - parent.spacing
                            anchors.verticalCenter: parent.verticalCenter
                            readOnly: true
                            selectByMouse: true
                            text: proxyContent.values.address || ""
                            color: AppTheme.textPrimary
                            selectionColor: AppTheme.accent
                            selectedTextColor: AppTheme.labelOn(AppTheme.accent)
                            font.family: "monospace"
                            font.pixelSize: AppTheme.fontTitle
                            font.weight: Font.Bold
                        }
                        Button {
                            id: copyButton
                            objectName: "proxyAddressCopy"
                            text: proxyContent.values.copy || ""
                            onClicked: ViewContext.dialogs.copyText(proxyContent.values.address || "")
                            contentItem: Text {
                                textFormat: Text.PlainText
                                text: copyButton.text
                                color: AppTheme.labelOn(AppTheme.accent)
                                font.pixelSize: AppTheme.fontBody
                                font.weight: Font.DemiBold
                                horizontalAlignment: Text.AlignHCenter
                                verticalAlignment: Text.AlignVCenter
                            }
                            background: Rectangle {
                                implicitWidth: 88
                                implicitHeight: AppTheme.controlHeight
                                radius: AppTheme.radiusMedium
                                color: AppTheme.accent
                            }
                        }
                    }
                }
            }
            Rectangle {
                width: parent.width
                height: tipText.implicitHeight + 2 * AppTheme.spacingMd
                radius: AppTheme.radiusMedium
                color: AppTheme.warningWash
                Text {
                    textFormat: Text.PlainText
                    id: tipText
                    x: AppTheme.spacingMd
                    y: AppTheme.spacingMd
                    width: parent.width - 2 * AppTheme.spacingMd
                    text: proxyContent.values.tip || ""
                    color: AppTheme.textPrimary
                    font.pixelSize: AppTheme.fontCaption
                    wrapMode: Text.Wrap
                }
            }
        }
    }
}
