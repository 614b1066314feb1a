import QtQuick
import QtQuick.Controls.Basic
import QuorbixNet

// Signed-in root screen inside the responsive frame: the status card (state, mode chip, public
// IP), the main card (routing mode, selected node, connect button) and the packages' usage rows.
ResponsiveLayout {
    id: page
    objectName: "homePage"

    HomeController {
        id: home
        objectName: "homeController"
        context: ViewContext
    }

    // Asks about features switched off after a crash loop, once per start.
    Component.onCompleted: {
        home.load()
        ViewContext.crashRecoveryDialog.homeShown()
        home.checkLaunchAnnouncement()
        // The focus starts on the connect button, not on whatever the sign-in page left it to.
        // A page closed before the call runs has no button left to focus.
        Qt.callLater(() => { if (connectButton) connectButton.forceActiveFocus(Qt.OtherFocusReason) })
    }
    Component.onDestruction: home.unload()
    // Signed in: the bell, the refresh and the settings, in this order.
    barActions: [
        NotificationBell {},
        RefreshButton {
            objectName: "homeRefreshButton"
            visible: ViewContext.account.signedIn
            tooltip: L10n.refresh
            busy: home.refreshing
            onClicked: home.refresh()
        },
        BarIconButton {
            objectName: "homeSettingsButton"
            visible: ViewContext.account.signedIn
            glyph: "\u2699"
            label: L10n.settings
            boxSize: AppTheme.barButtonBox
            glyphSize: AppTheme.barButtonIcon
            onClicked: settingsOpener.open()
        }
    ]
    SettingsOpener {
        id: settingsOpener
        context: ViewContext
    }
    // The message line keeps clear of it.
    readonly property Item mainControl: connectButton

    readonly property bool connected: home.state === ConnectionModel.Connected
    readonly property bool busyState: home.state === ConnectionModel.Connecting || home.state === ConnectionModel.Disconnecting
    readonly property real sideMargin: page.phone ? AppTheme.spacingXl : AppTheme.spacingXxxl
    readonly property real maxContent: page.phone ? scroller.width : AppTheme.messageMaxWidth
    // With room for two columns as wide as a phone's, the account's part (packages, notices,
    // referral) stands beside the connection's (a 1024 px window beside the rail has it); below
    // that it follows beneath. Positions are explicit, so the connection's column is mirrored to
    // the right by hand.
    readonly property real columnGap: AppTheme.spacingLg
    readonly property bool twoColumns: !page.phone && scroller.width - 2 * page.sideMargin >= 2 * AppTheme.columnMinWidth + columnGap
    readonly property real columnWidth: twoColumns ? Math.min(page.maxContent, (scroller.width - 2 * page.sideMargin - columnGap) / 2)
                                                   : Math.min(scroller.width - 2 * page.sideMargin, page.maxContent)
    readonly property real startX: (scroller.width - (twoColumns ? 2 * columnWidth + columnGap : columnWidth)) / 2

    Flickable {
        id: scroller
        objectName: "homeScroll"
        anchors.fill: parent
        contentHeight: (page.twoColumns ? Math.max(column.implicitHeight, side.implicitHeight)
                                        : column.implicitHeight + AppTheme.spacingLg + side.implicitHeight)
                       + 2 * AppTheme.spacingLg
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }

        Column {
            id: column
            y: AppTheme.spacingLg
            width: page.columnWidth
            x: page.twoColumns && page.rtl ? page.startX + page.columnWidth + page.columnGap : page.startX
            spacing: AppTheme.spacingLg

            // Status card: the logo (also the connect control), the state, the mode chip, the IP.
            HomeStatusCard {
                width: parent.width
                controller: home
                onModeChipTapped: settingsOpener.open()
            }

            // How traffic leaves the tunnel when a proxy chain is set up.
            ProxyChainBanner {
                controller: home
                width: parent.width
            }

            // The main card could not be built for the selected node: the way back to the server list.
            Card {
                objectName: "mainCardFallback"
                visible: home.mainCardFailed
                width: parent.width
                Row {
                    width: parent.width
                    spacing: AppTheme.spacingMd
                    Rectangle {
                        objectName: "mainCardFallbackIcon"
                        width: 28
                        height: 28
                        radius: width / 2
                        color: AppTheme.error
                        anchors.verticalCenter: parent.verticalCenter
                        Text {
                            textFormat: Text.PlainText
                            anchors.centerIn: parent
                            text: "!"
                            color: AppTheme.labelOn(AppTheme.error)
                            font.pixelSize: AppTheme.fontTitle
                            font.weight: Font.Bold
                        }
                    }
                    Text {
                        textFormat: Text.PlainText
                        objectName: "mainCardFallbackTitle"
                        width: parent.width - 28 - parent.spacing
                        anchors.verticalCenter: parent.verticalCenter
                        text: L10n.mainCardFallbackTitle
                        color: AppTheme.textPrimary
                        font.pixelSize: AppTheme.fontTitle
                        font.weight: Font.DemiBold
                        wrapMode: Text.Wrap
                        horizontalAlignment: Text.AlignLeft
                    }
                }
                Text {
                    textFormat: Text.PlainText
                    width: parent.width
                    text: L10n.mainCardFallbackHint
                    color: AppTheme.textSecondary
                    font.pixelSize: AppTheme.fontBody
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignLeft
                }
                PrimaryButton {
                    objectName: "mainCardFallbackServers"
                    width: parent.width
                    text: L10n.serverSelection
                    onClicked: home.requestServerList()
                }
            }

            // The main card, raised on the theme's card shadow: routing mode, the selected node
            // (a tap leads to the server list), the connect button.
            Card {
                objectName: "homeCard"
                visible: !home.mainCardFailed
                width: parent.width
                radius: AppTheme.radiusExtraLarge
                raised: true

                ModeSelector {
                    width: parent.width
                    controller: home
                }

                SelectedServerTile {
                    width: parent.width
                    nameObjectName: "homeSelectedNode"
                }

                ConnectionButton {
                    id: connectButton
                    width: parent.width
                    controller: home
                }
            }
        }

        Column {
            id: side
            objectName: "homeAccountColumn"
            y: page.twoColumns ? AppTheme.spacingLg : column.y + column.implicitHeight + AppTheme.spacingLg
            width: page.columnWidth
            x: page.twoColumns && !page.rtl ? page.startX + page.columnWidth + page.columnGap : page.startX
            spacing: AppTheme.spacingLg

            // Suggests Direct Priority while the server cannot reach mainland China.
            DirectPriorityCard {
                controller: home
                width: parent.width
            }

            PackageSection {
                controller: home
                width: parent.width
            }

            // The renewal reminder, for a signed-in account in any standing but inactive.
            RenewalNoticeBanner {
                width: parent.width
                visible: card.shown && (ViewContext.account.status === AccountModel.Active
                                        || ViewContext.account.status === AccountModel.Expired
                                        || ViewContext.account.status === AccountModel.Suspended)
            }

            // Referral programme, for an account in good standing.
            Card {
                objectName: "referralBanner"
                visible: ViewContext.account.status === AccountModel.Active
                width: parent.width
                spacing: AppTheme.spacingSm
                Text {
                    textFormat: Text.PlainText
                    width: parent.width
                    text: L10n.referralProgram
                    color: AppTheme.textPrimary
                    font.pixelSize: AppTheme.fontTitle
                    font.weight: Font.DemiBold
                    horizontalAlignment: Text.AlignLeft
                }
                Text {
                    textFormat: Text.PlainText
                    width: parent.width
                    wrapMode: Text.Wrap
                    text: L10n.referralProgramSubtitle
                    color: AppTheme.textSecondary
                    font.pixelSize: AppTheme.fontBody
                    horizontalAlignment: Text.AlignLeft
                }
                SecondaryButton {
                    objectName: "referralShareButton"
                    width: parent.width
                    text: L10n.shareLink
                    onClicked: ViewContext.referralDialog.openDialog()
                }
            }

            FooterDisplay {
                width: parent.width
                licenceAgreementUrl: home.licenceAgreementUrl
                privacyPolicyUrl: home.privacyPolicyUrl
                onLinkOpened: (address) => home.openFooterLink(address)
            }

            SecondaryButton {
                objectName: "signOutButton"
                anchors.horizontalCenter: parent.horizontalCenter
                flat: true
                text: L10n.logout
                onClicked: ViewContext.account.confirmSignOut()
            }
        }
    }

    PackagePickerSheet {
        controller: home
    }
    DirectPriorityHelpSheet {
        controller: home
    }

    // The loading overlay of a connect: the retry text over the mask.
    BusyMask {
        anchors.fill: parent
        visible: home.loading
        status: home.loadingText
    }
}
