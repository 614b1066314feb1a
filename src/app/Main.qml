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

        // A modal progress indicator with a status line while short work runs.
        Rectangle {
            id: loadingOverlay
            objectName: "loadingOverlay"
            anchors.fill: parent
            visible: LoadingOverlay.shown
            color: AppTheme.barrier
            // Swallows taps so nothing under it can be started twice.
            MouseArea {
                anchors.fill: parent
                hoverEnabled: true
            }
            Rectangle {
                anchors.centerIn: parent
                width: Math.min(parent.width - 48, 320)
                height: status.implicitHeight + 100
                radius: AppTheme.radiusLarge
                color: AppTheme.cardColor
                CircularProgress {
                    anchors.horizontalCenter: parent.horizontalCenter
                    y: 20
                }
                Text {
                    id: status
                    objectName: "loadingOverlayStatus"
                    anchors.horizontalCenter: parent.horizontalCenter
                    y: 68
                    width: parent.width - 24
                    text: LoadingOverlay.status
                    color: AppTheme.textPrimary
                    font.pixelSize: 14
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignHCenter
                }
            }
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
