import QtQuick
import QtQuick.Controls.Basic
import QuorbixNet

ApplicationWindow {
    id: window
    objectName: "rootWindow"
    title: MyApp.title
    width: 1280
    height: 800
    color: AppTheme.scaffoldBackground
    palette.window: AppTheme.scaffoldBackground
    palette.windowText: AppTheme.textPrimary
    palette.highlight: AppTheme.primary
    // Right-to-left languages mirror every screen's layout.
    LayoutMirroring.enabled: MyApp.layoutDirection === Qt.RightToLeft
    LayoutMirroring.childrenInherit: true

    // Snackbar host and loading overlay wrap every page.
    Item {
        id: pageHost
        objectName: "pageHost"
        anchors.fill: parent

        Loader {
            id: screenLoader
            objectName: "screenLoader"
            anchors.fill: parent
            source: MyApp.page
        }

        Item {
            id: loadingOverlay
            objectName: "loadingOverlay"
            anchors.fill: parent
            visible: false
        }

        SnackbarHost {
            id: snackbarHost
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
        }
    }

    PremiumDialog {
        id: premiumDialog
    }
}
