import QtQuick
import QuorbixNet

// The root view's dialogs, over every page. Each is made when it first opens.
Item {
    LazyDialog {
        state: ViewContext.crashRecoveryDialog
        view: "../components/dialogs/CrashRecoveryDialogView.qml"
    }

    LazyDialog {
        state: ViewContext.diagnosticsDialog
        view: "../components/dialogs/DiagnosticsDialogView.qml"
    }

    LazyDialog {
        state: ViewContext.referralDialog
        view: "../components/dialogs/ReferralDialogView.qml"
    }

    LazyDialog {
        z: 90
        state: ViewContext.launchAnnouncement
        view: "../components/dialogs/LaunchAnnouncementDialogView.qml"
    }

    LazyDialog {
        state: ViewContext.updateDialog
        view: "../components/dialogs/UpdateDialogView.qml"
    }

    LazyDialog {
        state: ViewContext.dialogs
        view: "../widgets/PremiumDialog.qml"
    }
}
