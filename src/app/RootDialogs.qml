import QtQuick
import QuorbixNet

// The root view's dialogs, over every page.
Item {
    CrashRecoveryDialogView {
        id: crashRecoveryDialog
    }

    DiagnosticsDialogView {
        id: diagnosticsDialog
    }

    ReferralDialogView {
        id: referralDialog
    }

    LaunchAnnouncementDialogView {
        id: launchAnnouncementDialog
    }

    UpdateDialogView {
        id: updateDialog
    }

    // Last, so a confirmation asked from another dialog shows above it.
    PremiumDialog {
        id: premiumDialog
    }
}
