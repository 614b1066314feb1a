import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QuorbixNet

// The settings screen: four tabs of cards over one working copy of the settings. Auto-saving cards
// store their own keys at once; the rules tab waits for Save. Back asks first while unsaved.
Rectangle {
    id: page
    objectName: "settingsPage"
    color: AppTheme.backgroundColor
    focus: true
    readonly property bool narrow: AppTheme.deviceClass(width) === AppTheme.Mobile
    // From the tablet width the cards keep a readable width; with room for two such columns, a
    // tab's second part stands beside its first.
    readonly property bool wide: !narrow
    readonly property real gap: wide ? AppTheme.spacingMd : AppTheme.spacingLg
    readonly property bool twoColumns: wide && width >= 2 * SettingsKit.minColumnWidth + 3 * gap
    readonly property real columnWidth: twoColumns ? Math.min(SettingsKit.maxColumnWidth, (width - 3 * gap) / 2)
                                      : wide ? Math.min(SettingsKit.maxColumnWidth, width - 2 * AppTheme.spacingMd)
                                      : width - 2 * AppTheme.spacingLg

    SettingsController {
        id: settingsScreen
        objectName: "settingsController"
        context: ViewContext
    }
    Connections {
        target: settingsScreen
        // Save moves to the tab that failed its check.
        function onChanged() { if (tabs.currentIndex !== settingsScreen.currentTab) tabs.currentIndex = settingsScreen.currentTab }
    }
    Component.onCompleted: settingsScreen.load()
    Component.onDestruction: settingsScreen.unload()
    Keys.onBackPressed: settingsScreen.back()
    Keys.onEscapePressed: settingsScreen.back()
    // The window's rail leaves through here: unsaved changes are asked about first.
    function leaveThen(next) { settingsScreen.leaveThen(next) }

    // App bar: back, the title, diagnostics and Save. Back is there at every width: the screen
    // returns to the page it was opened from.
    Rectangle {
        id: appBar
        width: parent.width
        height: AppTheme.controlHeight + 2 * AppTheme.spacingSm
        color: AppTheme.backgroundColor
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: AppTheme.spacingSm
            anchors.rightMargin: AppTheme.spacingSm
            spacing: AppTheme.spacingXs
            // The kit's bar buttons: the style's tool buttons drew grey boxes in the dark theme.
            BarIconButton {
                objectName: "settingsBackButton"
                glyph: LayoutMirroring.enabled ? "→" : "←"
                label: L10n.back
                onClicked: settingsScreen.back()
            }
            Text {
                textFormat: Text.PlainText
                Layout.fillWidth: true
                text: L10n.settings
                color: AppTheme.textPrimary
                font.pixelSize: AppTheme.fontTitle
                font.weight: Font.DemiBold
                elide: Text.ElideRight
                horizontalAlignment: Text.AlignLeft
            }
            BarIconButton {
                objectName: "settingsDiagnosticsButton"
                visible: !settingsScreen.loading
                glyph: "⚕"
                label: L10n.diagnostics
                onClicked: ViewContext.diagnosticsDialog.openDialog()
            }
            BarIconButton {
                objectName: "settingsSaveButton"
                visible: !settingsScreen.loading
                glyph: "✔"
                label: L10n.saveSettings
                onClicked: settingsScreen.save(page.width)
            }
        }
    }

    TabBar {
        id: tabs
        objectName: "settingsTabBar"
        visible: !settingsScreen.loading
        anchors.top: appBar.bottom
        width: parent.width
        onCurrentIndexChanged: settingsScreen.currentTab = currentIndex
        background: Rectangle { color: AppTheme.backgroundColor }
        Repeater {
            model: [
                { glyph: "☰", tip: L10n.settings },
                { glyph: "▤", tip: L10n.rulesUpdate },
                { glyph: "⟳", tip: L10n.updatesAndNotifications },
                { glyph: "◉", tip: L10n.accountSetting }
            ]
            TabButton {
                id: tab
                required property var modelData
                required property int index
                objectName: "settingsTab" + index
                text: modelData.glyph
                font.pixelSize: AppTheme.fontHeadline
                // The style's own text colour fades unchosen tabs to near nothing on a light background.
                contentItem: Item {
                    implicitWidth: tabFace.implicitWidth
                    implicitHeight: tabFace.implicitHeight
                    Row {
                        id: tabFace
                        readonly property color tint: tabs.currentIndex === index ? AppTheme.accent : AppTheme.textSecondary
                        anchors.centerIn: parent
                        spacing: AppTheme.spacingSm
                        Text {
                            id: tabGlyph
                            textFormat: Text.PlainText
                            text: modelData.glyph
                            color: tabFace.tint
                            font.pixelSize: AppTheme.fontHeadline
                            anchors.verticalCenter: parent.verticalCenter
                        }
                        // Wide windows have room for the tab's name beside its sign; a long name
                        // wraps within its tab and never runs into the next one.
                        Text {
                            objectName: "settingsTabName" + index
                            textFormat: Text.PlainText
                            visible: page.width >= 768
                            text: modelData.tip
                            color: tabFace.tint
                            font.pixelSize: AppTheme.fontBody
                            font.bold: tabs.currentIndex === index
                            anchors.verticalCenter: parent.verticalCenter
                            width: Math.min(Math.ceil(nameNatural.advanceWidth) + 1, Math.max(0, tab.availableWidth - tabGlyph.width - tabFace.spacing))
                            wrapMode: Text.Wrap
                            maximumLineCount: 2
                            horizontalAlignment: Text.AlignHCenter
                            // The name's width on one line (a wrapped text's own follows its width).
                            TextMetrics {
                                id: nameNatural
                                text: modelData.tip
                                font.pixelSize: AppTheme.fontBody
                                font.bold: true
                            }
                            verticalAlignment: Text.AlignVCenter
                        }
                    }
                }
                ToolTip.visible: hovered
                ToolTip.text: modelData.tip
                Accessible.name: modelData.tip
                background: Rectangle {
                    color: AppTheme.backgroundColor
                    Rectangle {
                        anchors.bottom: parent.bottom
                        width: parent.width
                        height: 2
                        color: tabs.currentIndex === index ? AppTheme.accent : AppTheme.divider
                    }
                }
            }
        }
    }

    CircularProgress {
        anchors.centerIn: parent
        visible: settingsScreen.loading
    }

    StackLayout {
        id: pages
        visible: !settingsScreen.loading
        anchors.top: tabs.bottom
        anchors.bottom: parent.bottom
        width: parent.width
        currentIndex: settingsScreen.currentTab

        // 0: connection settings.
        TabPage {
            objectName: "settingsTabPage0"
            SettingsCard {
                objectName: "packageSelectionCard"
                width: page.columnWidth
                padding: SettingsKit.padding(AppTheme.spacingLg)
                PackageCardController {
                    id: packageCard
                    objectName: "packageCardController"
                    screen: settingsScreen
                }
                SettingsLinkRow {
                    objectName: "packageSelectionRow"
                    label: L10n.vpnPackageSelection
                    subtitle: (packageCard.revision, packageCard.subtitle)
                    enabled: !packageCard.switching
                    onActivated: packageCard.openPicker()
                }
            }
            // The Linux connection mode, then auto-reconnect (TUN mode) or Telegram (proxy mode),
            // then the local proxy.
            LinuxCard {
                width: page.columnWidth
                screen: settingsScreen
            }
            AutoReconnectCard {
                visible: settingsScreen.tunMode
                width: page.columnWidth
                screen: settingsScreen
            }
            TelegramProxyCard {
                visible: !settingsScreen.tunMode
                width: page.columnWidth
                screen: settingsScreen
            }
            second: [
                NetworkSharingCard {
                    width: page.columnWidth
                    screen: settingsScreen
                },
                AdvancedCard {
                    width: page.columnWidth
                    screen: settingsScreen
                },
                // The own exit proxy closes the advanced settings.
                ProxyChainCard {
                    width: page.columnWidth
                    screen: settingsScreen
                }
            ]
        }
        // 1: rules.
        TabPage {
            objectName: "settingsTabPage1"
            RulesCard {
                width: page.columnWidth
                screen: settingsScreen
            }
        }
        // 2: updates and notifications (the notification card is the screen's second part).
        TabPage {
            objectName: "settingsTabPage2"
            UpdateSettingsCard {
                width: page.columnWidth
                screen: settingsScreen
            }
            second: NotificationCard {
                width: page.columnWidth
                screen: settingsScreen
            }
        }
        // 3: the account section.
        TabPage {
            objectName: "settingsTabPage3"
            AccountSection {
                width: page.columnWidth
                screen: settingsScreen
                windowWidth: page.width
            }
        }
    }

    PackagePickerSheet {
        controller: packageCard
    }

    // A tab's cards: its second part beside the first when the page has room for two columns,
    // else beneath it. Explicit positions, so the first column is mirrored to the right by hand.
    component TabPage: Flickable {
        id: tabPage
        default property alias cards: column.data
        property alias second: secondColumn.data
        readonly property bool sideBySide: page.twoColumns && secondColumn.children.length > 0
        readonly property bool rtl: ViewContext.rootView.layoutDirection === Qt.RightToLeft
        readonly property real startX: (page.width - (sideBySide ? 2 * page.columnWidth + page.gap : page.columnWidth)) / 2
        contentHeight: (sideBySide ? Math.max(column.implicitHeight, secondColumn.implicitHeight)
                                   : column.implicitHeight + (secondColumn.implicitHeight > 0 ? page.gap + secondColumn.implicitHeight : 0))
                       + page.gap + (page.wide ? AppTheme.spacingLg : AppTheme.spacingXxl)
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: ScrollBar {}
        Column {
            id: column
            x: tabPage.sideBySide && tabPage.rtl ? tabPage.startX + page.columnWidth + page.gap : tabPage.startX
            y: page.gap
            width: page.columnWidth
            spacing: page.gap
        }
        Column {
            id: secondColumn
            x: !tabPage.sideBySide ? tabPage.startX
               : tabPage.rtl ? tabPage.startX : tabPage.startX + page.columnWidth + page.gap
            y: tabPage.sideBySide ? page.gap : column.y + column.implicitHeight + page.gap
            width: page.columnWidth
            spacing: page.gap
        }
    }
}
