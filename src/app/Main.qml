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
        // The window's attached mirroring does not reach items; this does, for every page.
        LayoutMirroring.enabled: MyApp.layoutDirection === Qt.RightToLeft
        LayoutMirroring.childrenInherit: true

        Loader {
            id: screenLoader
            objectName: "screenLoader"
            anchors.fill: parent
            source: MyApp.page
        }

        // A modal progress indicator with a status line while short work runs.
        BusyMask {
            id: loadingOverlay
            objectName: "loadingOverlay"
            statusObjectName: "loadingOverlayStatus"
            visible: LoadingOverlay.shown
            status: LoadingOverlay.status
        }

        SnackbarHost {
            id: snackbarHost
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
        }
    }

    CrashRecoveryDialogView {
        id: crashRecoveryDialog
    }

    DiagnosticsDialogView {
        id: diagnosticsDialog
    }

    ReferralDialogView {
        id: referralDialog
    }

    // Last, so a confirmation asked from another dialog shows above it.
    PremiumDialog {
        id: premiumDialog
    }
}
