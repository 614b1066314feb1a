import QtQuick
import QtQuick.Controls.Basic
import QuorbixNet

// The launch announcement: the latest announcement's title and body over a barrier, one OK.
Item {
    id: view
    objectName: "launchAnnouncementDialog"
    anchors.fill: parent
    readonly property var dialog: ViewContext.launchAnnouncement
    visible: dialog.open
    z: 90
    // A reader's modal dialog, named by the announcement's title and described by its text.
    Accessible.role: Accessible.Dialog
    Accessible.name: dialog.title
    Accessible.description: dialog.html.replace(/<[^>]*>/g, " ").replace(/\s+/g, " ").trim()
    AccessibleState.modal: visible
    // Shown, it holds the focus on its one answer.
    onVisibleChanged: if (visible) okButton.forceActiveFocus(Qt.OtherFocusReason)

    Rectangle {
        anchors.fill: parent
        color: AppTheme.barrier
        TapHandler {}
    }
    Card {
        anchors.centerIn: parent
        width: Math.min(parent.width - 2 * AppTheme.spacingXxl, AppTheme.messageMaxWidth)
        Text {
            textFormat: Text.PlainText
            objectName: "launchAnnouncementTitle"
            width: parent.width
            text: view.dialog.title
            color: AppTheme.textPrimary
            font.pixelSize: AppTheme.fontTitle
            font.weight: Font.DemiBold
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
        }
        Flickable {
            width: parent.width
            height: Math.min(body.implicitHeight, view.height / 2)
            contentHeight: body.implicitHeight
            clip: true
            ServerHtmlText {
                id: body
                objectName: "launchAnnouncementBody"
                width: parent.width
                html: view.dialog.html
                onLinkTapped: (link) => view.dialog.openLink(link)
            }
        }
        PrimaryButton {
            id: okButton
            objectName: "launchAnnouncementOk"
            anchors.horizontalCenter: parent.horizontalCenter
            text: L10n.ok
            onClicked: view.dialog.close()
        }
    }
}
