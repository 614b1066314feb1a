import QtQuick
import QtQuick.Controls.Basic
import QuorbixNet

// The service's announcements in the user's language, newest first.
PageScaffold {
    id: page
    objectName: "announcementsPage"

    AnnouncementsController {
        id: news
        objectName: "announcementsController"
        context: ViewContext
    }

    PageHeader {
        id: header
        x: (page.width - width) / 2
        width: page.contentWidth
        title: L10n.announcements
        NotificationBell { objectName: "announcementsNotificationBell" }
        SecondaryButton {
            objectName: "announcementsRefreshButton"
            compact: true
            text: L10n.refresh
            onClicked: news.reload()
        }
    }

    Column {
        objectName: "announcementsLoading"
        anchors.centerIn: parent
        visible: news.phase === AnnouncementsController.Loading
        spacing: AppTheme.spacingMd
        CircularProgress { anchors.horizontalCenter: parent.horizontalCenter }
        Text {
            textFormat: Text.PlainText
            text: L10n.loadingAnnouncements
            color: AppTheme.textSecondary
            font.pixelSize: AppTheme.fontBody
        }
    }

    Column {
        objectName: "announcementsError"
        anchors.centerIn: parent
        width: page.contentWidth
        visible: news.phase === AnnouncementsController.Failed
        spacing: AppTheme.spacingMd
        Text {
            textFormat: Text.PlainText
            width: parent.width
            text: L10n.failedToLoadAnnouncements
            color: AppTheme.textPrimary
            font.pixelSize: AppTheme.fontBody
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
        }
        SecondaryButton {
            anchors.horizontalCenter: parent.horizontalCenter
            text: L10n.retryButtonLabel
            onClicked: news.reload()
        }
    }

    Text {
        textFormat: Text.PlainText
        objectName: "announcementsEmpty"
        anchors.centerIn: parent
        visible: news.phase === AnnouncementsController.Empty
        text: L10n.noAnnouncements
        color: AppTheme.textSecondary
        font.pixelSize: AppTheme.fontBody
    }

    ListView {
        id: list
        objectName: "announcementList"
        anchors.top: header.bottom
        anchors.bottom: parent.bottom
        x: (page.width - width) / 2
        width: page.contentWidth
        visible: news.phase === AnnouncementsController.Ready
        clip: true
        spacing: AppTheme.spacingMd
        model: news.announcements
        onDragEnded: if (contentY < originY - AppTheme.controlHeight) news.reload()
        delegate: Card {
            id: card
            required property int index
            required property string title
            required property string dateText
            required property string html
            objectName: "announcementCard" + index
            width: list.width
            Text {
                textFormat: Text.PlainText
                width: parent.width
                text: card.title
                color: AppTheme.textPrimary
                font.pixelSize: AppTheme.fontTitle
                font.weight: Font.Bold
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignLeft
            }
            Text {
                textFormat: Text.PlainText
                objectName: "announcementDate" + card.index
                width: parent.width
                visible: card.dateText.length > 0
                text: card.dateText
                color: AppTheme.textSecondary
                font.pixelSize: AppTheme.fontSmall
                horizontalAlignment: Text.AlignLeft
            }
            Rectangle {
                width: parent.width
                height: 1
                color: AppTheme.divider
            }
            ServerHtmlText {
                objectName: "announcementBody" + card.index
                html: card.html
                onLinkTapped: (link) => news.openLink(link)
            }
        }
    }
}
