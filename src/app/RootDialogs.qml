import QtQuick
import QuorbixNet

// The root view's dialogs, over every page. Each is made when its state first opens, then kept.
Item {
    OnDemand {
        anchors.fill: parent
        wanted: ViewContext.crashRecoveryDialog.open
        view: Qt.resolvedUrl("../components/dialogs/CrashRecoveryDialogView.qml")
    }

    OnDemand {
        anchors.fill: parent
        wanted: ViewContext.diagnosticsDialog.open
        view: Qt.resolvedUrl("../components/dialogs/DiagnosticsDialogView.qml")
    }

    OnDemand {
        anchors.fill: parent
        wanted: ViewContext.referralDialog.open
        view: Qt.resolvedUrl("../components/dialogs/ReferralDialogView.qml")
    }

    OnDemand {
        anchors.fill: parent
        z: 90
        wanted: ViewContext.launchAnnouncement.open
        view: Qt.resolvedUrl("../components/dialogs/LaunchAnnouncementDialogView.qml")
    }

    OnDemand {
        anchors.fill: parent
        wanted: ViewContext.updateDialog.open
        view: Qt.resolvedUrl("../components/dialogs/UpdateDialogView.qml")
    }

    OnDemand {
        anchors.fill: parent
        wanted: ViewContext.dialogs.open
        view: Qt.resolvedUrl("../widgets/PremiumDialog.qml")
    }
}
