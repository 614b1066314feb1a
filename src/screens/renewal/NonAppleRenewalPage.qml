import QtQuick
import QtQuick.Controls.Basic
import QuorbixNet

// After a sign-in without a usable package: buy or renew a plan on the web, or go on.
PageScaffold {
    id: page
    objectName: "renewal"
    maxContentWidth: AppTheme.formMaxWidth

    RenewalController {
        id: controller
        objectName: "renewalController"
        context: ViewContext
    }

    Column {
        anchors.centerIn: parent
        width: page.contentWidth
        spacing: AppTheme.spacingLg
        ShieldIcon {
            anchors.horizontalCenter: parent.horizontalCenter
            size: AppTheme.iconHero
            color: AppTheme.accent
        }
        Text {
            objectName: "renewalTitle"
            width: parent.width
            text: L10n.iapRenewSubscription
            color: AppTheme.textPrimary
            font.pixelSize: AppTheme.fontHeadline
            font.bold: true
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignHCenter
        }
        Text {
            width: parent.width
            text: L10n.noActivePackages
            color: AppTheme.textSecondary
            font.pixelSize: AppTheme.fontBody
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignHCenter
        }
        PrimaryButton {
            objectName: "renewalBuy"
            width: parent.width
            text: L10n.renewOrBuyPlan
            onClicked: controller.openStore()
        }
        SecondaryButton {
            objectName: "renewalClose"
            width: parent.width
            text: L10n.continueText
            onClicked: controller.leave()
        }
    }
}
