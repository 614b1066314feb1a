import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import QuorbixNet

// The referral programme over a 60 % black barrier; renders ReferralDialog.
Popup {
    id: dialog
    objectName: "referralDialog"
    parent: T.Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(500, (parent ? parent.width : 500) - 32)
    padding: AppTheme.spacingXxl
    modal: true
    // A reader's dialog: named by its title, described by its message, modal.
    AccessibleState.name: L10n.referralDialogTitle
    AccessibleState.description: L10n.referralDialogContent
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    onClosed: if (ViewContext.referralDialog.open) ViewContext.referralDialog.close()
    Component.onCompleted: if (ViewContext.referralDialog.open) open()

    Connections {
        target: ViewContext.referralDialog
        function onChanged() {
            if (ViewContext.referralDialog.open && !dialog.visible) dialog.open()
            else if (!ViewContext.referralDialog.open && dialog.visible) dialog.close()
        }
    }

    T.Overlay.modal: Rectangle { color: AppTheme.strongBarrier }

    background: Rectangle {
        color: AppTheme.cardColor
        radius: AppTheme.radiusExtraLarge
        border.color: AppTheme.divider
    }

    contentItem: Column {
        id: content
        spacing: AppTheme.spacingLg
        LayoutMirroring.enabled: ViewContext.rootView.layoutDirection === Qt.RightToLeft
        LayoutMirroring.childrenInherit: true

        // Header: gift badge, title and description, close button.
        Item {
            width: parent.width
            height: Math.max(header.implicitHeight, 40)
            Rectangle {
                id: gift
                anchors.left: parent.left
                width: 40
                height: 40
                radius: width / 2
                color: AppTheme.faintTint(AppTheme.primary)
                // A wrapped box: lid, body and ribbon.
                Rectangle { x: 10; y: 12; width: 20; height: 5; radius: 1; color: AppTheme.primary }
                Rectangle { x: 12; y: 18; width: 16; height: 11; radius: 1; color: AppTheme.primary }
                Rectangle { x: 19; y: 12; width: 2; height: 17; color: AppTheme.cardColor }
            }
            Column {
                id: header
                anchors.left: gift.right
                anchors.leftMargin: AppTheme.spacingMd
                anchors.right: closeButton.left
                anchors.rightMargin: AppTheme.spacingSm
                spacing: AppTheme.spacingXs
                Text {
                    textFormat: Text.PlainText
                    objectName: "referralTitle"
                    width: parent.width
                    text: L10n.referralDialogTitle
                    color: AppTheme.textPrimary
                    font.pixelSize: AppTheme.fontTitle
                    font.weight: Font.Bold
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignLeft
                }
                Text {
                    textFormat: Text.PlainText
                    width: parent.width
                    text: L10n.referralDialogContent
                    color: AppTheme.textSecondary
                    font.pixelSize: AppTheme.fontSmall
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignLeft
                }
            }
            ToolButton {
                id: closeButton
                objectName: "referralClose"
                anchors.right: parent.right
                width: 32
                height: 32
                text: "\u00D7"
                font.pixelSize: AppTheme.fontHeadline
                contentItem: Text {
                    textFormat: Text.PlainText
                    text: closeButton.text
                    font: closeButton.font
                    color: AppTheme.textSecondary
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                background: Rectangle {
                    radius: width / 2
                    color: closeButton.hovered || closeButton.down ? AppTheme.divider : AppTheme.transparent
                }
                ToolTip.visible: hovered
                ToolTip.text: L10n.close
                onClicked: ViewContext.referralDialog.close()
            }
        }

        Flickable {
            id: body
            width: parent.width
            // Scrolls when the window is too short for the whole body.
            height: Math.min(bodyColumn.implicitHeight,
                             Math.max(120, (dialog.parent ? dialog.parent.height : 800) - 48 - 48 - header.implicitHeight - 16))
            contentHeight: bodyColumn.implicitHeight
            clip: true
            boundsBehavior: Flickable.StopAtBounds

            Column {
                id: bodyColumn
                width: body.width
                spacing: AppTheme.spacingMd

                Text {
                    textFormat: Text.PlainText
                    width: parent.width
                    text: L10n.yourReferralLink
                    color: AppTheme.textPrimary
                    font.pixelSize: AppTheme.fontBody
                    font.weight: Font.DemiBold
                    horizontalAlignment: Text.AlignLeft
                }

                Row {
                    objectName: "referralEarning"
                    visible: ViewContext.referralDialog.earningPercentage.length > 0
                    width: parent.width
                    spacing: AppTheme.spacingSm
                    Rectangle {
                        width: 22
                        height: 22
                        radius: width / 2
                        color: AppTheme.earningGreen
                        anchors.verticalCenter: parent.verticalCenter
                        Text {
                            textFormat: Text.PlainText
                            anchors.centerIn: parent
                            text: "$"
                            color: AppTheme.labelOn(AppTheme.earningGreen)
                            font.pixelSize: AppTheme.fontSmall
                            font.weight: Font.Bold
                        }
                    }
                    Text {
                        textFormat: Text.PlainText
                        width: parent.width - 30
                        text: L10n.earningHighlight(ViewContext.referralDialog.earningPercentage)
                        color: AppTheme.earningText
                        font.pixelSize: AppTheme.fontSmall
                        wrapMode: Text.Wrap
                        horizontalAlignment: Text.AlignLeft
                        anchors.verticalCenter: parent.verticalCenter
                    }
                }

                Rectangle {
                    width: parent.width
                    height: link.implicitHeight + 20
                    radius: AppTheme.radiusMedium
                    color: AppTheme.surfaceVariant
                    Text {
                        textFormat: Text.PlainText
                        id: link
                        objectName: "referralLink"
                        x: 12
                        y: 10
                        width: parent.width - 24
                        text: ViewContext.referralDialog.referralUrl
                        color: AppTheme.textPrimary
                        font.family: "monospace"
                        font.pixelSize: AppTheme.fontSmall
                        wrapMode: Text.WrapAnywhere
                        maximumLineCount: 2
                        elide: Text.ElideRight
                        // A link reads left to right in every language.
                        horizontalAlignment: Text.AlignLeft
                        LayoutMirroring.enabled: false
                    }
                }

                Row {
                    width: parent.width
                    spacing: AppTheme.spacingMd
                    TVFocusedButton {
                        objectName: "referralCopyLink"
                        width: (parent.width - 12) / 2
                        text: L10n.copyLink
                        filled: true
                        onClicked: ViewContext.referralDialog.copyLink()
                    }
                    TVFocusedButton {
                        objectName: "referralShareLink"
                        width: (parent.width - 12) / 2
                        text: L10n.shareLink
                        onClicked: ViewContext.referralDialog.shareLink()
                    }
                }

                Rectangle {
                    objectName: "referralStats"
                    visible: ViewContext.referralDialog.hasStats
                    width: parent.width
                    height: stats.implicitHeight + 24
                    radius: AppTheme.radiusMedium
                    color: AppTheme.transparent
                    border.color: AppTheme.divider
                    Column {
                        id: stats
                        x: 12
                        y: 12
                        width: parent.width - 24
                        spacing: AppTheme.spacingMd
                        Row {
                            width: parent.width
                            spacing: AppTheme.spacingMd
                            Repeater {
                                model: [
                                    { "label": L10n.affiliateBalance, "value": ViewContext.referralDialog.balanceText, "name": "referralBalance" },
                                    { "label": L10n.affiliateVisitors, "value": ViewContext.referralDialog.visitorsText, "name": "referralVisitors" }
                                ]
                                delegate: Rectangle {
                                    required property var modelData
                                    width: (stats.width - 12) / 2
                                    height: tile.implicitHeight + 20
                                    radius: AppTheme.radiusSmall
                                    color: AppTheme.surfaceVariant
                                    Column {
                                        id: tile
                                        x: 10
                                        y: 10
                                        width: parent.width - 20
                                        spacing: AppTheme.spacingXs
                                        Text {
                                            textFormat: Text.PlainText
                                            width: parent.width
                                            text: modelData.label
                                            color: AppTheme.textSecondary
                                            font.pixelSize: AppTheme.fontCaption
                                            horizontalAlignment: Text.AlignLeft
                                        }
                                        Text {
                                            textFormat: Text.PlainText
                                            objectName: modelData.name
                                            width: parent.width
                                            text: modelData.value
                                            color: AppTheme.textPrimary
                                            font.pixelSize: AppTheme.fontTitle
                                            font.weight: Font.Bold
                                            elide: Text.ElideRight
                                            horizontalAlignment: Text.AlignLeft
                                        }
                                    }
                                }
                            }
                        }
                        TVFocusedButton {
                            objectName: "referralWithdraw"
                            visible: ViewContext.referralDialog.withdrawalShown
                            width: parent.width
                            text: L10n.requestWithdrawal
                            filled: true
                            fillColor: ViewContext.referralDialog.withdrawalEnabled ? AppTheme.primary : AppTheme.inactiveFill
                            onClicked: ViewContext.referralDialog.requestWithdrawal()
                        }
                    }
                }
            }
        }
    }
}
