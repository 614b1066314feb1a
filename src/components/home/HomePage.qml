import QtQuick
import QtQuick.Controls.Basic
import QuorbixNet

// Signed-in root screen: the connection's state and the connect button.
Rectangle {
    objectName: "homePage"
    color: AppTheme.backgroundColor

    // Asks about features switched off after a crash loop, once per start.
    Component.onCompleted: {
        HomeController.load()
        CrashRecoveryDialog.homeShown()
    }
    Component.onDestruction: HomeController.unload()

    Rectangle {
        objectName: "homeCard"
        anchors.centerIn: parent
        width: Math.min(parent.width - 32, 480)
        height: content.implicitHeight + 48
        radius: AppTheme.radiusLarge
        color: AppTheme.cardColor
        border.color: AppTheme.divider

        Column {
            id: content
            anchors.centerIn: parent
            width: parent.width - 48
            spacing: 16
            ShieldIcon {
                anchors.horizontalCenter: parent.horizontalCenter
                size: 64
                color: HomeController.vpnState === "connected" ? AppTheme.accent : AppTheme.textSecondary
            }
            Text {
                objectName: "homeError"
                width: parent.width
                visible: text.length > 0
                text: HomeController.errorMessage
                color: AppTheme.error
                wrapMode: Text.WordWrap
                horizontalAlignment: Text.AlignHCenter
            }
            Button {
                objectName: "connectButton"
                width: parent.width
                text: HomeController.buttonText
                onClicked: {
                    HomeController.dismissError()
                    HomeController.tap()
                }
            }
            Button {
                objectName: "signOutButton"
                anchors.horizontalCenter: parent.horizontalCenter
                flat: true
                text: L10n.logout
                onClicked: HomeController.signOut()
            }
        }
    }

    // The loading overlay of a connect: the retry text over a dark mask.
    Rectangle {
        objectName: "homeLoading"
        anchors.fill: parent
        visible: HomeController.loading
        color: AppTheme.barrier
        Text {
            objectName: "homeLoadingText"
            anchors.centerIn: parent
            width: Math.min(parent.width - 48, 420)
            text: HomeController.loadingText
            color: AppTheme.onAccent
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignHCenter
        }
        // The mask takes the taps meant for what is under it.
        MouseArea {
            anchors.fill: parent
        }
    }
}
