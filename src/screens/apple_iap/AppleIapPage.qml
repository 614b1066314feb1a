import QtQuick
import QtQuick.Controls.Basic
import QuorbixNet

// Buying or renewing a plan through the App Store. Where no store exists the page says so and
// closes at once; otherwise it waits for the store's purchases under the monthly and annual tabs.
PageScaffold {
    id: page
    objectName: "appleIap"
    maxContentWidth: AppTheme.formMaxWidth

    AppleIapController {
        id: controller
        objectName: "appleIapController"
        context: ViewContext
    }

    PageHeader {
        id: header
        x: (page.width - width) / 2
        width: page.contentWidth
        title: controller.title
        ownsBack: true
        onBackRequested: controller.closeByCustomer()
    }

    TabBar {
        id: tabs
        anchors.top: header.bottom
        x: (page.width - width) / 2
        width: page.contentWidth
        TabButton {
            id: monthlyTab
            text: L10n.monthly
            contentItem: ControlLabel { control: monthlyTab; color: monthlyTab.checked ? monthlyTab.palette.windowText : monthlyTab.palette.brightText }
        }
        TabButton {
            id: annualTab
            text: L10n.annually
            contentItem: ControlLabel { control: annualTab; color: annualTab.checked ? annualTab.palette.windowText : annualTab.palette.brightText }
        }
    }

    Column {
        anchors.centerIn: parent
        spacing: AppTheme.spacingMd
        CircularProgress { anchors.horizontalCenter: parent.horizontalCenter }
        Text {
            textFormat: Text.PlainText
            text: L10n.iapLoadingProducts
            color: AppTheme.textSecondary
            font.pixelSize: AppTheme.fontBody
        }
    }
}
