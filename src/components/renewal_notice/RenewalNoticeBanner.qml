import QtQuick
import QtQuick.Controls.Basic
import QuorbixNet

// The renewal reminder: how many days the plan has left (or that it expires today or has expired),
// "Renew now" (the invoices) and a close button that hides it for the session.
Item {
    id: banner
    objectName: "renewal_notice_banner"
    readonly property alias card: noticeCard

    visible: noticeCard.shown
    implicitHeight: visible ? frame.height : 0

    RenewalNoticeCard {
        id: noticeCard
        objectName: "renewalNoticeCard"
        context: ViewContext
    }

    Rectangle {
        id: frame
        width: parent.width
        height: content.implicitHeight + 2 * AppTheme.spacingLg
        radius: AppTheme.radiusLarge
        color: AppTheme.cardColor
        transform: Translate { id: slide; y: 0 }

        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: AppTheme.transparent
            border.color: AppTheme.accent
            border.width: 1
            opacity: AppTheme.dark ? 0.25 : 0.15
        }

        Column {
            id: content
            x: AppTheme.spacingLg
            y: AppTheme.spacingLg
            width: parent.width - 2 * AppTheme.spacingLg
            spacing: AppTheme.spacingLg

            Row {
                width: parent.width
                spacing: AppTheme.spacingMd
                LayoutMirroring.enabled: Qt.application.layoutDirection === Qt.RightToLeft
                LayoutMirroring.childrenInherit: true

                Item {
                    id: badge
                    width: AppTheme.controlHeight
                    height: AppTheme.controlHeight
                    Rectangle {
                        anchors.fill: parent
                        radius: width / 2
                        color: AppTheme.accent
                        opacity: AppTheme.dark ? 0.25 : 0.15
                    }
                    Text {
                        textFormat: Text.PlainText
                        anchors.centerIn: parent
                        text: "\u2713"
                        color: AppTheme.dark ? AppTheme.textPrimary : AppTheme.accent
                        font.pixelSize: AppTheme.fontTitle
                        font.weight: Font.Bold
                    }
                }

                Column {
                    width: parent.width - badge.width - closeButton.width - 2 * parent.spacing
                    spacing: AppTheme.spacingXxs
                    Text {
                        textFormat: Text.PlainText
                        width: parent.width
                        text: L10n.renewalNoticeTitle
                        color: AppTheme.dark ? AppTheme.textPrimary : AppTheme.accent
                        font.pixelSize: AppTheme.fontBody
                        font.weight: Font.Bold
                        wrapMode: Text.Wrap
                        horizontalAlignment: Text.AlignLeft
                    }
                    Text {
                        textFormat: Text.PlainText
                        objectName: "renewalNoticeMessage"
                        width: parent.width
                        text: noticeCard.message
                        color: AppTheme.textSecondary
                        font.pixelSize: AppTheme.fontSmall
                        wrapMode: Text.Wrap
                        horizontalAlignment: Text.AlignLeft
                    }
                }

                Text {
                    textFormat: Text.PlainText
                    id: closeButton
                    objectName: "renewal_notice_dismiss"
                    text: "\u2715"
                    color: AppTheme.textSecondary
                    font.pixelSize: AppTheme.fontTitle
                    Accessible.role: Accessible.Button
                    Accessible.name: L10n.dismiss
                    ToolTip.visible: closeArea.containsMouse
                    ToolTip.text: L10n.dismiss
                    MouseArea {
                        id: closeArea
                        anchors.fill: parent
                        anchors.margins: -AppTheme.spacingSm
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: noticeCard.dismiss()
                    }
                }
            }

            PrimaryButton {
                objectName: "renewal_notice_renew"
                width: parent.width
                text: "\u21BB  " + L10n.renewalNoticeAction
                Accessible.name: L10n.renewalNoticeAction
                onClicked: noticeCard.renew()
            }
        }
    }

    // Fades in while sliding up from 5 % of its height.
    ParallelAnimation {
        id: appear
        NumberAnimation { target: frame; property: "opacity"; from: 0; to: 1; duration: 300; easing.type: Easing.OutCubic }
        NumberAnimation { target: slide; property: "y"; from: frame.height * 0.05; to: 0; duration: 300; easing.type: Easing.OutCubic }
    }
    onVisibleChanged: if (banner.visible && noticeCard.animated) appear.restart()
}
