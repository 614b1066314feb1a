import QtQuick
import QtQuick.Controls.Basic
import QuorbixNet

// Signed-in root screen: the connection's state and the connect button.
PageScaffold {
    id: page
    objectName: "homePage"
    // The loading overlay of a connect: the retry text over the mask.
    busy: home.loading
    busyStatus: home.loadingText

    HomeController {
        id: home
        objectName: "homeController"
        context: ViewContext
    }

    // Asks about features switched off after a crash loop, once per start.
    Component.onCompleted: {
        home.load()
        CrashRecoveryDialog.homeShown()
        ViewContext.launchAnnouncement.homeShown()
    }
    Component.onDestruction: home.unload()

    Card {
        objectName: "homeCard"
        anchors.centerIn: parent
        width: page.contentWidth

        ShieldIcon {
            anchors.horizontalCenter: parent.horizontalCenter
            size: AppTheme.iconLarge
            color: home.state === ConnectionModel.Connected ? AppTheme.accent : AppTheme.textSecondary
        }
        // server list: the selected node and the way to the list
        SelectedServerTile {
            width: parent.width
        }
        ServersButton {
            anchors.horizontalCenter: parent.horizontalCenter
            flat: true
        }
        ErrorLine {
            objectName: "homeError"
            text: home.errorMessage
            horizontalAlignment: Text.AlignHCenter
        }
        PrimaryButton {
            objectName: "connectButton"
            width: parent.width
            text: home.buttonText
            onClicked: {
                home.dismissError()
                home.tap()
            }
        }
        // Settings: a narrow window's Save hands the settings back here to be stored.
        SettingsOpener {
            id: settingsOpener
            context: ViewContext
        }
        SecondaryButton {
            objectName: "openSettingsButton"
            anchors.horizontalCenter: parent.horizontalCenter
            flat: true
            text: L10n.settings
            onClicked: settingsOpener.open()
        }
        SecondaryButton {
            objectName: "signOutButton"
            anchors.horizontalCenter: parent.horizontalCenter
            flat: true
            text: L10n.logout
            onClicked: ViewContext.account.signOut()
        }
    }
}
