import QtQuick
import QuorbixNet

// The renewal page an account without a live package is led to from the server list; its
// purchase flow comes with the subscriptions screens.
PageScaffold {
    id: page
    objectName: "renewalPage"

    Card {
        anchors.centerIn: parent
        width: page.contentWidth
        Text {
            width: parent.width
            text: L10n.iapRenewSubscription
            color: AppTheme.textPrimary
            font.pixelSize: AppTheme.fontTitle
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
        }
        Text {
            width: parent.width
            text: L10n.noActivePackages
            color: AppTheme.textSecondary
            font.pixelSize: AppTheme.fontBody
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
        }
        SecondaryButton {
            objectName: "renewalClose"
            anchors.horizontalCenter: parent.horizontalCenter
            text: L10n.cancel
            onClicked: ViewContext.navigator.pop()
        }
    }
}
