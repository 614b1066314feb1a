import QtQuick
import QtQuick.Controls.Basic
import QuorbixNet

// How traffic leaves the tunnel when the user's own exit proxy is set up: the route through the
// node to the exit (tap: settings), or a note that the running configuration skipped the chain.
Rectangle {
    id: banner
    required property HomeController controller
    objectName: banner.controller.chainBanner === HomeController.Skipped ? "proxyChainSkippedBanner" : "proxyChainActiveBanner"
    visible: banner.controller.chainBanner !== HomeController.None
    readonly property bool active: banner.controller.chainBanner === HomeController.Active
    readonly property color tint: banner.active ? AppTheme.accent : AppTheme.warningAmber
    implicitHeight: visible ? bannerColumn.implicitHeight + 2 * AppTheme.spacingLg : 0
    radius: AppTheme.radiusLarge
    color: AppTheme.faintTint(banner.tint)
    border.color: banner.tint

    Accessible.role: banner.active ? Accessible.Button : Accessible.Grouping
    Accessible.name: banner.active ? banner.controller.chainSpoken : L10n.proxyChainSkippedBannerTitle

    SettingsOpener {
        id: opener
        context: ViewContext
    }
    MouseArea {
        anchors.fill: parent
        enabled: banner.active
        cursorShape: enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: opener.open()
    }

    Column {
        id: bannerColumn
        x: AppTheme.spacingLg
        y: AppTheme.spacingLg
        width: parent.width - 2 * AppTheme.spacingLg
        spacing: AppTheme.spacingXs
        Item {
            width: parent.width
            height: Math.max(titleText.implicitHeight, closeText.implicitHeight)
            Text {
                textFormat: Text.PlainText
                id: titleText
                anchors.left: parent.left
                width: parent.width - closeText.width - AppTheme.spacingSm
                wrapMode: Text.Wrap
                text: (banner.active ? "\u21C4 " + L10n.proxyChainActiveBannerTitle : "\u26A0 " + L10n.proxyChainSkippedBannerTitle)
                color: AppTheme.textPrimary
                font.pixelSize: AppTheme.fontBody
                font.weight: Font.DemiBold
                horizontalAlignment: Text.AlignLeft
            }
            Text {
                textFormat: Text.PlainText
                id: closeText
                objectName: banner.active ? "proxyChainChevron" : "proxyChainDismiss"
                anchors.right: parent.right
                text: banner.active ? "\u203A" : "\u2715"
                color: AppTheme.textSecondary
                font.pixelSize: AppTheme.fontTitle
                ToolTip.visible: !banner.active && closeArea.containsMouse
                ToolTip.text: L10n.dismiss
                MouseArea {
                    id: closeArea
                    anchors.fill: parent
                    anchors.margins: -AppTheme.spacingSm
                    enabled: !banner.active
                    hoverEnabled: true
                    onClicked: banner.controller.dismissSkippedChain()
                }
            }
        }
        // Node ─▶ exit, and the exit's protocol.
        Flow {
            visible: banner.active
            width: parent.width
            spacing: AppTheme.spacingXs
            Text {
                textFormat: Text.PlainText
                text: banner.controller.chainNode + "  \u2500\u25B6  " + banner.controller.chainExit
                color: AppTheme.textSecondary
                font.pixelSize: AppTheme.fontSmall
            }
            Rectangle {
                visible: banner.controller.chainProtocol !== ""
                width: protoText.implicitWidth + 2 * AppTheme.spacingXs
                height: protoText.implicitHeight
                radius: AppTheme.radiusTiny
                color: AppTheme.transparent
                border.color: AppTheme.textSecondary
                Text {
                    textFormat: Text.PlainText
                    id: protoText
                    anchors.centerIn: parent
                    text: banner.controller.chainProtocol
                    color: AppTheme.textSecondary
                    font.pixelSize: AppTheme.fontMicro
                }
            }
        }
        Row {
            visible: !banner.active
            spacing: AppTheme.spacingSm
            SecondaryButton {
                objectName: "proxyChainPickNode"
                flat: true
                text: L10n.proxyChainSkippedPickNodeAction
                onClicked: banner.controller.requestServerList()
            }
            SecondaryButton {
                objectName: "proxyChainDisable"
                flat: true
                enabled: !banner.controller.chainDisabling
                text: L10n.proxyChainSkippedDisableAction
                onClicked: banner.controller.disableProxyChain()
            }
        }
    }
}
