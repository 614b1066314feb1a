import QtQuick
import QtQuick.Controls.Basic
import QuorbixNet

// Signed-in root screen: the connection's state and the connect button.
PageScaffold {
    id: page
    objectName: "homePage"
    // The loading overlay of a connect: the retry text over the mask.
    busy: HomeController.loading
    busyStatus: HomeController.loadingText

    // Asks about features switched off after a crash loop, once per start.
    Component.onCompleted: {
        HomeController.load()
        CrashRecoveryDialog.homeShown()
    }
    Component.onDestruction: HomeController.unload()

    Card {
        objectName: "homeCard"
        anchors.centerIn: parent
        width: page.contentWidth

        ShieldIcon {
            anchors.horizontalCenter: parent.horizontalCenter
            size: AppTheme.iconLarge
            color: HomeController.vpnState === "connected" ? AppTheme.accent : AppTheme.textSecondary
        }
        ErrorLine {
            objectName: "homeError"
            text: HomeController.errorMessage
            horizontalAlignment: Text.AlignHCenter
        }
        PrimaryButton {
            objectName: "connectButton"
            width: parent.width
            text: HomeController.buttonText
            onClicked: {
                HomeController.dismissError()
                HomeController.tap()
            }
        }
        SecondaryButton {
            objectName: "signOutButton"
            anchors.horizontalCenter: parent.horizontalCenter
            flat: true
            text: L10n.logout
            onClicked: HomeController.signOut()
        }
    }
}
