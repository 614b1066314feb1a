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
    }
    Component.onDestruction: home.unload()
    // Signed in: the bell, the refresh and the settings, in this order.
    barActions: [
        NotificationBell {},
        BarIconButton {
            objectName: "homeRefreshButton"
            visible: ViewContext.account.signedIn
            glyph: "\u27F3"
            label: L10n.refresh
            busy: home.refreshing
            onClicked: home.refresh()
        },
        BarIconButton {
            objectName: "homeSettingsButton"
            visible: ViewContext.account.signedIn
            glyph: "\u2699"
            label: L10n.settings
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
            Card {
                objectName: "statusCard"
                width: parent.width
                spacing: AppTheme.spacingMd

                Item {
                    width: parent.width
                    height: AppTheme.iconHero
                    ShieldIcon {
                        objectName: "statusLogo"
                        anchors.centerIn: parent
                        size: AppTheme.iconHero
                        color: page.connected ? AppTheme.statusConnected : AppTheme.textSecondary
                        MouseArea {
                            anchors.fill: parent
                            enabled: !page.busyState
                            cursorShape: Qt.PointingHandCursor
                            onClicked: home.tap()
                        }
                    }
                }
                Text {
                    textFormat: Text.PlainText
                    objectName: "homeStatus"
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: home.statusText
                    color: page.connected ? AppTheme.statusConnected
                                          : page.busyState ? AppTheme.statusBusy : AppTheme.textSecondary
                    font.pixelSize: AppTheme.fontHeadline
                    font.weight: Font.Bold
                }
                // TUN or system proxy; opens the settings where they exist.
                Rectangle {
                    id: chip
                    objectName: "modeChip"
                    visible: home.modeChipShown
                    anchors.horizontalCenter: parent.horizontalCenter
                    readonly property color tint: home.tunMode ? AppTheme.tunChip : AppTheme.proxyChip
                    width: chipText.implicitWidth + 2 * AppTheme.spacingMd
                    height: chipText.implicitHeight + AppTheme.spacingSm
                    radius: height / 2
                    color: AppTheme.faintTint(tint)
                    border.color: tint
                    MouseArea {
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        onClicked: settingsOpener.open()
                    }
                    Text {
                        textFormat: Text.PlainText
                        id: chipText
                        anchors.centerIn: parent
                        text: home.tunMode ? L10n.tunMode : L10n.proxyMode
                        color: AppTheme.textPrimary
                        font.pixelSize: AppTheme.fontCaption
                        font.weight: Font.DemiBold
                    }
                }
                Text {
                    textFormat: Text.PlainText
                    objectName: "homePublicIp"
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: L10n.ipAddress + ": " + home.publicIp
                    color: AppTheme.textSecondary
                    font.pixelSize: AppTheme.fontBody
                    MouseArea {
                        anchors.fill: parent
                        enabled: home.canCopyIp
                        cursorShape: home.canCopyIp ? Qt.PointingHandCursor : Qt.ArrowCursor
                        onClicked: home.copyIp()
                    }
                }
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
                        text: "Unable to render current node"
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
                    text: "Please re-open the server list and pick a node again."
                    color: AppTheme.textSecondary
                    font.pixelSize: AppTheme.fontBody
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignLeft
                }
                PrimaryButton {
                    objectName: "mainCardFallbackServers"
                    width: parent.width
                    text: L10n.serverSelection || "Unable to display the selected server"
                    onClicked: home.requestServerList()
                }
            }

            // The main card: routing mode, the selected node, the connect button.
            Card {
                objectName: "homeCard"
                visible: !home.mainCardFailed
                width: parent.width

                Column {
                    objectName: "modeSelector"
                    visible: home.modeSelectorShown
                    width: parent.width
                    spacing: AppTheme.spacingSm
                    // Locked: the controls fade; the lock's caption and the waiting notice stay readable.
                    readonly property real controlsOpacity: home.modeLocked ? AppTheme.lockedControlOpacity : 1

                    Rectangle {
                        id: modeBar
                        width: Math.min(parent.width, 400)
                        height: 44
                        anchors.horizontalCenter: parent.horizontalCenter
                        radius: AppTheme.radiusLarge
                        color: AppTheme.surfaceVariant
                        opacity: parent.controlsOpacity
                        readonly property real segment: (width - 8) / 2
                        // The base mode under the pointer, or -1.
                        property int hovered: -1
                        readonly property bool hoveringOther: hovered >= 0 && hovered !== home.shownMode
                        readonly property bool pointerInside: hovered >= 0

                        // The highlight's glow, stronger while the pointer is over the other mode.
                        Rectangle {
                            objectName: "modeHighlightGlow"
                            x: modeHighlight.x - AppTheme.spacingXxs
                            y: modeHighlight.y - AppTheme.spacingXxs
                            width: modeHighlight.width + 2 * AppTheme.spacingXxs
                            height: modeHighlight.height + 2 * AppTheme.spacingXxs
                            radius: AppTheme.radiusMedium + AppTheme.spacingXxs
                            color: AppTheme.primary
                            readonly property real target: modeHighlight.opacity
                                                           * (modeBar.hoveringOther ? AppTheme.modeGlowHoverOpacity : AppTheme.modeGlowOpacity)
                            opacity: target
                            Behavior on opacity { enabled: modeBar.pointerInside; NumberAnimation { duration: 150 } }
                        }
                        Rectangle {
                            id: modeHighlight
                            objectName: "modeHighlight"
                            // 0 under rule mode, 1 under global: only a change of mode slides, a
                            // resize moves the highlight with its segment.
                            property real slide: home.shownMode === HomeController.Global ? 1 : 0
                            Behavior on slide { NumberAnimation { id: slideMotion; duration: home.modeSlideMs; easing.type: Easing.OutBack } }
                            // Leans 8 % of a segment towards the other mode under the pointer (its side
                            // mirrors with the row), never while a change slides.
                            readonly property real nudgeTarget: modeBar.hoveringOther && !slideMotion.running
                                ? 0.08 * modeBar.segment * (((modeBar.hovered === HomeController.Global) !== modeBar.LayoutMirroring.enabled) ? 1 : -1)
                                : 0
                            property real nudge: nudgeTarget
                            Behavior on nudge { NumberAnimation { duration: 150 } }
                            // The choices' row mirrors in right-to-left languages; the highlight follows it.
                            x: 4 + (modeBar.LayoutMirroring.enabled ? 1 - slide : slide) * modeBar.segment + nudge
                            y: 4
                            width: modeBar.segment
                            height: modeBar.height - 8
                            radius: AppTheme.radiusMedium
                            // Opaque, it runs from the primary colour to its bluer end; translucent while a
                            // change waits it stays flat, since its label would not read on the darker end.
                            readonly property color endColor: home.modePending ? AppTheme.primary : AppTheme.modeHighlightEnd
                            gradient: Gradient {
                                orientation: Gradient.Horizontal
                                GradientStop { position: 0; color: AppTheme.primary }
                                GradientStop { position: 1; color: modeHighlight.endColor }
                            }
                            opacity: home.modePending ? AppTheme.waitingHighlightOpacity : 1
                        }
                        Row {
                            x: 4
                            y: 4
                            Repeater {
                                model: [
                                    { name: "mode:rule", choice: HomeController.Rule, label: L10n.proxyPacMode },
                                    { name: "mode:global", choice: HomeController.Global, label: L10n.proxyGlobalMode }
                                ]
                                delegate: Item {
                                    id: segment
                                    required property var modelData
                                    readonly property bool selected: (home.shownMode === HomeController.Global)
                                                                     === (segment.modelData.choice === HomeController.Global)
                                    readonly property bool hovered: modeBar.hovered === segment.modelData.choice
                                    objectName: segment.modelData.name
                                    width: modeBar.segment
                                    height: modeBar.height - 8
                                    property string text: segment.modelData.label
                                    Text {
                                        textFormat: Text.PlainText
                                        anchors.centerIn: parent
                                        text: (home.modePending && segment.selected ? "\u21BB " : "") + segment.modelData.label
                                        objectName: segment.modelData.name + ":label"
                                        color: !segment.selected ? (segment.hovered ? AppTheme.modeHoverLabel : AppTheme.textSecondary)
                                               : home.modePending ? AppTheme.waitingHighlightLabel : AppTheme.labelOn(AppTheme.primary)
                                        // Changes the pointer makes fade; a theme switch or a render does not wait for them.
                                        Behavior on color { enabled: modeBar.pointerInside; ColorAnimation { duration: 150 } }
                                        font.pixelSize: AppTheme.fontBody
                                        font.weight: segment.selected ? Font.DemiBold : Font.Normal
                                    }
                                    MouseArea {
                                        anchors.fill: parent
                                        enabled: !home.modeLocked
                                        hoverEnabled: true
                                        cursorShape: Qt.PointingHandCursor
                                        onContainsMouseChanged: {
                                            if (containsMouse) modeBar.hovered = segment.modelData.choice
                                            else if (modeBar.hovered === segment.modelData.choice) modeBar.hovered = -1
                                        }
                                        // The controller ignores a second tap while the highlight slides.
                                        onClicked: home.tapMode(segment.modelData.choice)
                                    }
                                }
                            }
                        }
                    }

                    // Under rule mode: standard rules or Direct Priority.
                    Row {
                        objectName: "directPriorityRow"
                        visible: home.directPriorityRowShown
                        opacity: parent.controlsOpacity
                        anchors.horizontalCenter: parent.horizontalCenter
                        spacing: AppTheme.spacingSm
                        Repeater {
                            model: [
                                { name: "mode:standardRules", on: false, label: L10n.directPrioritySubRuleLabel },
                                { name: "mode:directPriority", on: true, label: L10n.directPriorityLabel }
                            ]
                            delegate: Rectangle {
                                id: variant
                                required property var modelData
                                readonly property bool selected: home.directPriorityOn === variant.modelData.on
                                objectName: variant.modelData.name
                                property string text: variant.modelData.label
                                width: variantText.implicitWidth + 2 * AppTheme.spacingLg
                                height: 35
                                radius: AppTheme.radiusMedium
                                color: variant.selected ? AppTheme.faintTint(AppTheme.primary) : AppTheme.transparent
                                // Attention dot: Direct Priority would help on this server.
                                Rectangle {
                                    objectName: "directPriorityDot"
                                    visible: variant.modelData.on && home.directPriorityDotShown
                                    width: AppTheme.spacingSm
                                    height: width
                                    radius: width / 2
                                    anchors.top: parent.top
                                    anchors.right: parent.right
                                    anchors.margins: AppTheme.spacingXxs
                                    color: AppTheme.warningAmber
                                }
                                Text {
                                    textFormat: Text.PlainText
                                    id: variantText
                                    anchors.centerIn: parent
                                    text: variant.modelData.label
                                    color: variant.selected ? AppTheme.textPrimary : AppTheme.textSecondary
                                    font.pixelSize: AppTheme.fontSmall
                                    font.weight: variant.selected ? Font.Bold : Font.Medium
                                }
                                MouseArea {
                                    anchors.fill: parent
                                    enabled: !home.modeLocked && !variant.selected
                                    onClicked: home.setDirectPriority(variant.modelData.on)
                                }
                            }
                        }
                    }
                    // What the chosen variant does, with the help sheet behind the information icon.
                    Rectangle {
                        id: variantFrame
                        objectName: "directPriorityDescription"
                        visible: home.directPriorityRowShown
                        opacity: parent.controlsOpacity
                        width: parent.width
                        height: variantText.implicitHeight + 2 * AppTheme.spacingSm
                        radius: AppTheme.radiusMedium
                        color: home.directPriorityOn ? AppTheme.faintTint(AppTheme.warningAmber) : AppTheme.transparent
                        border.color: home.directPriorityOn ? AppTheme.warningAmber : AppTheme.divider
                        Text {
                            textFormat: Text.PlainText
                            id: variantText
                            x: AppTheme.spacingMd
                            anchors.verticalCenter: parent.verticalCenter
                            width: parent.width - 2 * AppTheme.spacingMd - (helpIcon.visible ? helpIcon.width + AppTheme.spacingXs : 0)
                            text: home.directPriorityOn ? L10n.directPrioritySubDpDesc : L10n.directPrioritySubRuleDesc
                            color: AppTheme.textSecondary
                            font.pixelSize: AppTheme.fontCaption
                            wrapMode: Text.Wrap
                            horizontalAlignment: Text.AlignLeft
                        }
                        ToolButton {
                            id: helpIcon
                            objectName: "directPriorityHelpButton"
                            visible: !home.modeLocked
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            text: "\u24D8"
                            font.pixelSize: AppTheme.fontTitle
                            palette.buttonText: AppTheme.textSecondary
                            // The style's grey box hid the glyph in the dark theme.
                            background: Rectangle {
                                radius: AppTheme.radiusMedium
                                color: helpIcon.hovered ? AppTheme.surfaceVariant : AppTheme.transparent
                            }
                            Accessible.name: home.directPriorityOn ? L10n.directPriorityActiveBadge : L10n.directPrioritySubRuleHelpLabel
                            onClicked: home.openDirectPriorityHelp()
                        }
                    }
                    // Locked by the remote configuration: why, under the Direct Priority row.
                    Row {
                        objectName: "modeLockCaption"
                        visible: home.modeLockCaption.length > 0
                        width: parent.width
                        spacing: AppTheme.spacingXs
                        LockGlyph {
                            anchors.verticalCenter: parent.verticalCenter
                        }
                        Text {
                            textFormat: Text.PlainText
                            width: parent.width - AppTheme.spacingXl
                            text: home.modeLockCaption
                            color: AppTheme.textSecondary
                            font.pixelSize: AppTheme.fontCaption
                            wrapMode: Text.Wrap
                            horizontalAlignment: Text.AlignLeft
                        }
                    }
                    // A change waiting for the one in flight: a thin running line over its notice.
                    Rectangle {
                        id: queuedTrack
                        objectName: "modeQueuedProgress"
                        visible: home.modePending
                        opacity: parent.controlsOpacity
                        width: parent.width
                        height: 2
                        clip: true
                        color: AppTheme.faintTint(AppTheme.mutedText)
                        Rectangle {
                            width: parent.width / 3
                            height: parent.height
                            color: AppTheme.primary
                            NumberAnimation on x {
                                running: queuedTrack.visible
                                loops: Animation.Infinite
                                from: -queuedTrack.width / 3
                                to: queuedTrack.width
                                duration: 1200
                            }
                        }
                    }
                    Text {
                        textFormat: Text.PlainText
                        objectName: "modeQueued"
                        visible: home.modePending
                        width: parent.width
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                        text: home.modeQueuedText
                        color: AppTheme.textSecondary
                        font.pixelSize: AppTheme.fontCaption
                    }
                }

                // The selected server (a tap leads to the server list) and the servers entry.
                Column {
                    id: selectedServerSlot
                    objectName: "selectedServerSlot"
                    width: parent.width
                    spacing: AppTheme.spacingXs
                    SelectedServerTile {
                        width: parent.width
                        nameObjectName: "homeSelectedNode"
                    }
                    ServersButton {
                        anchors.horizontalCenter: parent.horizontalCenter
                        flat: true
                    }
                }

                PrimaryButton {
                    id: connectButton
                    objectName: "connectButton"
                    width: parent.width
                    text: home.buttonText
                    fillColor: page.connected || home.state === ConnectionModel.Disconnecting ? AppTheme.dangerFill : AppTheme.accent
                    enabled: !page.busyState && home.cooldownRemaining <= 0
                    onClicked: home.tap()
                    // The rest of the 2-second connect cooldown drains away.
                    Rectangle {
                        objectName: "connectCooldownBar"
                        visible: home.cooldownRemaining > 0
                        anchors.bottom: parent.bottom
                        anchors.left: parent.left
                        width: parent.width * (1 - home.cooldownRemaining / 2)
                        height: 3
                        color: AppTheme.labelOn(AppTheme.accent)
                        opacity: 0.15
                    }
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
