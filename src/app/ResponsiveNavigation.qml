import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import QuorbixNet

// The application's navigation: a side rail on tablets and desktops, the contents of the drawer on
// phones. Both offer the same destinations (the main page on the rail only), the theme buttons,
// the language menu, sign-out while signed in and the version footer.
Rectangle {
    id: nav
    // True: the phone's drawer; false: the side rail.
    property bool drawer: false
    // The entry of the pushed page this navigation is shown on (ShellController.pageEntry).
    property int pageEntry: -1
    // Closes the drawer before a destination opens.
    signal closeRequested()

    color: AppTheme.cardColor

    ShellController {
        id: shell
        objectName: nav.drawer ? "drawerShell" : "railShell"
        context: ViewContext
        pageEntry: nav.pageEntry
        onHomeRequested: nav.closeRequested()
    }
    function select(entry) { shell.select(entry) }
    Component.onCompleted: shell.refreshCoreVersion()

    // The window's rail over a page that asks before it is left (unsaved settings): called with
    // the step that leaves, which it runs once the page may go.
    property var leaveGuard: null
    function railEntryOf(route) { return shell.railEntryOf(route) }

    function open(entry) {
        if (nav.drawer) nav.closeRequested()
        if (!nav.drawer && nav.leaveGuard && !shell.showing(entry)) {
            nav.leaveGuard(() => shell.activate(entry, true))
            return
        }
        shell.activate(entry, !nav.drawer)
    }

    // The drawer's width: its widest label plus room for icon and padding.
    TextMetrics {
        id: widest
        font.pixelSize: AppTheme.fontBody
        font.weight: Font.Medium
        text: {
            const labels = [L10n.settings, L10n.supportTicketsButton, L10n.notifications, L10n.themeMode,
                            L10n.themeLightMode, L10n.themeDarkMode, L10n.themeFollowSystem, L10n.language]
            if (shell.signedIn) labels.push(L10n.logout)
            if (shell.updateCheckShown) labels.push(L10n.checkUpdates)
            let best = ""
            for (const l of labels) if (l.length > best.length) best = l
            return best
        }
    }
    readonly property real drawerTextWidth: widest.advanceWidth

    // One destination row; `entry` is a ShellController.Entry, -1 for sign-out, -2 for the update check.
    Component {
        id: entryRow
        Rectangle {
            id: entryItem
            property int entry
            property string glyph
            property string label
            readonly property bool on: !nav.drawer && entryItem.entry >= 0 && shell.selectedIndex >= 0
                                       && shell.highlighted(entryItem.entry)
            objectName: entryItem.entry >= 0 ? "navEntry:" + entryItem.entry
                                             : entryItem.entry === -2 ? "navCheckUpdates" : "navLogout"
            width: list.width
            height: AppTheme.controlHeight
            radius: AppTheme.radiusMedium
            color: on ? AppTheme.faintTint(AppTheme.primary) : (entryMouse.containsMouse ? AppTheme.surfaceVariant : AppTheme.transparent)
            Row {
                anchors.verticalCenter: parent.verticalCenter
                anchors.left: parent.left
                anchors.leftMargin: AppTheme.spacingLg
                spacing: AppTheme.spacingMd
                Text {
                    textFormat: Text.PlainText
                    text: entryItem.glyph
                    color: entryItem.on ? AppTheme.primary : AppTheme.textSecondary
                    font.pixelSize: AppTheme.fontTitle
                }
                Text {
                    textFormat: Text.PlainText
                    visible: entryItem.width > 60
                    width: entryItem.width - AppTheme.spacingXxxl - AppTheme.spacingXl
                    elide: Text.ElideRight
                    text: entryItem.label
                    color: entryItem.on ? AppTheme.primary : AppTheme.textPrimary
                    font.pixelSize: AppTheme.fontBody
                    font.weight: entryItem.on ? Font.DemiBold : Font.Medium
                    horizontalAlignment: Text.AlignLeft
                }
            }
            MouseArea {
                id: entryMouse
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: {
                    if (entryItem.entry >= 0) {
                        nav.open(entryItem.entry)
                    } else if (entryItem.entry === -2) {
                        if (nav.drawer) nav.closeRequested()
                        shell.checkForUpdates()
                    } else {
                        if (nav.drawer) nav.closeRequested()
                        shell.logout()
                    }
                }
            }
        }
    }

    Column {
        id: header
        visible: !nav.drawer
        width: parent.width
        Item {
            width: parent.width
            height: visible ? 80 : 0
            visible: !nav.drawer && width - 2 * AppTheme.spacingLg >= 40
            Row {
                anchors.centerIn: parent
                spacing: AppTheme.spacingMd
                ShieldIcon {
                    size: 36
                    color: AppTheme.textPrimary
                    anchors.verticalCenter: parent.verticalCenter
                }
                Text {
                    textFormat: Text.PlainText
                    visible: header.width - 2 * AppTheme.spacingLg > 100
                    anchors.verticalCenter: parent.verticalCenter
                    text: "QuorbixNet"
                    color: AppTheme.textPrimary
                    font.pixelSize: AppTheme.fontTitle
                    font.weight: Font.Bold
                }
            }
        }
        Rectangle { width: parent.width; height: 1; color: AppTheme.divider }
    }

    Flickable {
        id: scroller
        anchors.top: nav.drawer ? parent.top : header.bottom
        anchors.topMargin: nav.drawer ? AppTheme.spacingXl : 0
        anchors.bottom: footer.top
        anchors.left: parent.left
        anchors.right: parent.right
        contentHeight: list.implicitHeight + 2 * AppTheme.spacingMd
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        Column {
            id: list
            x: AppTheme.spacingMd
            y: AppTheme.spacingMd
            width: scroller.width - 2 * AppTheme.spacingMd
            spacing: AppTheme.spacingXxs

            Repeater {
                model: [
                    { entry: ShellController.MainPage, glyph: "\u2302", label: L10n.mainPage, rail: true },
                    { entry: ShellController.Servers, glyph: "\u25CE", label: L10n.servers, rail: false },
                    { entry: ShellController.Settings, glyph: "\u2699", label: L10n.settings, rail: false },
                    { entry: ShellController.Invoices, glyph: "\u2637", label: L10n.invoicesTitle, rail: false },
                    { entry: ShellController.SupportTickets, glyph: "\u2709", label: L10n.supportTicketsButton, rail: false },
                    { entry: ShellController.Announcements, glyph: "\u2691", label: L10n.announcements, rail: false }
                ]
                delegate: Loader {
                    required property var modelData
                    // Shown only where the page exists; the main page on the rail only.
                    active: shell.available(modelData.entry) && !(modelData.rail && nav.drawer)
                    visible: active
                    sourceComponent: entryRow
                    onLoaded: {
                        item.entry = modelData.entry
                        item.glyph = modelData.glyph
                        item.label = Qt.binding(() => modelData.label)
                    }
                }
            }

            // The manual update check, while the application offers update checks at all.
            Loader {
                active: shell.updateCheckShown
                visible: active
                sourceComponent: entryRow
                onLoaded: {
                    item.entry = -2
                    item.glyph = "\u21BB"
                    item.label = Qt.binding(() => L10n.checkUpdates)
                }
            }

            Rectangle { width: list.width; height: 1; color: AppTheme.divider }
            Text {
                textFormat: Text.PlainText
                width: list.width
                // Both sides: the caption's start is on the right in right-to-left languages.
                leftPadding: AppTheme.spacingLg
                rightPadding: AppTheme.spacingLg
                text: L10n.themeMode
                color: AppTheme.textSecondary
                font.pixelSize: AppTheme.fontCaption
                font.weight: Font.DemiBold
                horizontalAlignment: Text.AlignLeft
            }
            Row {
                objectName: "themeButtons"
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: AppTheme.spacingSm
                Repeater {
                    model: [
                        { mode: 0, glyph: "\u2600", tip: L10n.themeLightMode },
                        { mode: 1, glyph: "\u263E", tip: L10n.themeDarkMode },
                        { mode: 2, glyph: "\u25D0", tip: L10n.themeFollowSystem }
                    ]
                    delegate: Rectangle {
                        id: themeButton
                        required property var modelData
                        readonly property bool selected: shell.themeMode === themeButton.modelData.mode
                        objectName: "themeButton:" + themeButton.modelData.mode
                        width: AppTheme.controlHeight
                        height: AppTheme.controlHeight
                        radius: AppTheme.radiusMedium
                        color: selected ? AppTheme.faintTint(AppTheme.primary) : AppTheme.transparent
                        border.width: selected ? 1 : 0
                        border.color: AppTheme.primary
                        Text {
                            textFormat: Text.PlainText
                            anchors.centerIn: parent
                            text: themeButton.modelData.glyph
                            color: themeButton.selected ? AppTheme.primary : AppTheme.textSecondary
                            font.pixelSize: AppTheme.fontTitle
                        }
                        ToolTip.visible: themeMouse.containsMouse
                        ToolTip.text: themeButton.modelData.tip
                        MouseArea {
                            id: themeMouse
                            anchors.fill: parent
                            hoverEnabled: true
                            // A remote lock keeps the buttons showing the stored mode but deaf.
                            enabled: !shell.themeLocked
                            onClicked: shell.setTheme(themeButton.modelData.mode)
                        }
                    }
                }
            }
            Rectangle { width: list.width; height: 1; color: AppTheme.divider }
            Text {
                textFormat: Text.PlainText
                width: list.width
                // Both sides: the caption's start is on the right in right-to-left languages.
                leftPadding: AppTheme.spacingLg
                rightPadding: AppTheme.spacingLg
                text: L10n.language
                color: AppTheme.textSecondary
                font.pixelSize: AppTheme.fontCaption
                font.weight: Font.DemiBold
                horizontalAlignment: Text.AlignLeft
            }

            // The current language; a tap opens the menu unless the remote configuration locks it.
            Rectangle {
                id: languageSelector
                objectName: "languageSelector"
                width: list.width
                height: AppTheme.controlHeight
                radius: AppTheme.radiusMedium
                color: languageMouse.containsMouse ? AppTheme.surfaceVariant : AppTheme.transparent
                // A reader's button: "Language, <the current one>", disabled while locked.
                Accessible.role: Accessible.Button
                Accessible.name: L10n.language + L10n.accessibleLabelSeparator + shell.languageName
                AccessibleState.disabled: shell.languageLocked
                Accessible.onPressAction: if (!shell.languageLocked) languageMenu.open()
                Row {
                    anchors.verticalCenter: parent.verticalCenter
                    anchors.left: parent.left
                    anchors.leftMargin: AppTheme.spacingLg
                    spacing: AppTheme.spacingMd
                    CountryFlag {
                        anchors.verticalCenter: parent.verticalCenter
                        code: shell.languageCountry
                        flagWidth: nav.drawer ? 27 : 21
                        flagHeight: nav.drawer ? 20 : 16
                    }
                    Text {
                        textFormat: Text.PlainText
                        visible: shell.languageCountry === ""
                        anchors.verticalCenter: parent.verticalCenter
                        text: "\u25CE"
                        color: AppTheme.textSecondary
                        font.pixelSize: AppTheme.fontBody
                    }
                    Text {
                        textFormat: Text.PlainText
                        anchors.verticalCenter: parent.verticalCenter
                        text: shell.languageName + "  \u25BE"
                        color: AppTheme.textPrimary
                        font.pixelSize: AppTheme.fontBody
                    }
                }
                MouseArea {
                    id: languageMouse
                    anchors.fill: parent
                    hoverEnabled: true
                    onClicked: if (!shell.languageLocked) languageMenu.open()
                }
            }

            Rectangle { width: list.width; height: 1; color: AppTheme.divider; visible: shell.signedIn }
            Loader {
                active: shell.signedIn
                visible: active
                sourceComponent: entryRow
                onLoaded: {
                    item.entry = -1
                    item.glyph = "\u21AA"
                    item.label = Qt.binding(() => L10n.logout)
                }
            }
        }
    }

    // Version footer: the rail shortens a long core version, the drawer shows it whole.
    Column {
        id: footer
        anchors.bottom: parent.bottom
        anchors.bottomMargin: AppTheme.spacingLg
        anchors.left: parent.left
        anchors.right: parent.right
        topPadding: nav.drawer ? AppTheme.spacingLg : AppTheme.spacingSm
        spacing: AppTheme.spacingXxs
        Text {
            textFormat: Text.PlainText
            objectName: "appVersion"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            elide: Text.ElideRight
            text: nav.drawer ? shell.drawerAppVersion : shell.railAppVersion
            color: AppTheme.textSecondary
            font.pixelSize: AppTheme.fontCaption
        }
        Text {
            textFormat: Text.PlainText
            objectName: "coreVersion"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            elide: Text.ElideRight
            text: nav.drawer ? shell.drawerCoreVersion : shell.railCoreVersion
            color: AppTheme.textSecondary
            font.pixelSize: AppTheme.fontCaption
        }
    }

    Popup {
        id: languageMenu
        objectName: "languageMenu"
        parent: T.Overlay.overlay
        anchors.centerIn: parent
        width: 280
        height: Math.min(600, menuColumn.implicitHeight + 2 * padding, parent ? parent.height - 48 : 600)
        padding: AppTheme.spacingLg
        modal: true
        // A reader's dialog: named by its title, described by its message, modal.
        AccessibleState.name: L10n.language
        T.Overlay.modal: Rectangle { color: AppTheme.barrier }
        onAboutToShow: if (shell.languageLocked) close()
        background: Rectangle {
            color: AppTheme.cardColor
            radius: AppTheme.radiusLarge
            border.color: AppTheme.divider
        }
        contentItem: Flickable {
            contentHeight: menuColumn.implicitHeight
            clip: true
            Column {
                id: menuColumn
                width: parent.width
                spacing: AppTheme.spacingXxs
                // As wide as the rows, so a right-to-left title starts at the right like them.
                Text {
                    textFormat: Text.PlainText
                    objectName: "languageMenuTitle"
                    width: menuColumn.width
                    text: "\u25CE  " + L10n.language
                    color: AppTheme.textPrimary
                    font.pixelSize: AppTheme.fontTitle
                    font.weight: Font.DemiBold
                    bottomPadding: AppTheme.spacingSm
                }
                Repeater {
                    model: shell.languageOptions
                    delegate: Rectangle {
                        id: row
                        required property var modelData
                        readonly property bool current: modelData.key === shell.languageKey
                        objectName: "language:" + modelData.key
                        width: menuColumn.width
                        height: AppTheme.controlHeight
                        radius: AppTheme.radiusMedium
                        color: current ? AppTheme.faintTint(AppTheme.primary) : AppTheme.transparent
                        Row {
                            anchors.verticalCenter: parent.verticalCenter
                            anchors.left: parent.left
                            anchors.leftMargin: AppTheme.spacingMd
                            spacing: AppTheme.spacingMd
                            CountryFlag {
                                anchors.verticalCenter: parent.verticalCenter
                                code: row.modelData.countryCode
                                flagWidth: 27
                                flagHeight: 20
                            }
                            Text {
                                textFormat: Text.PlainText
                                anchors.verticalCenter: parent.verticalCenter
                                text: row.modelData.name === "" ? L10n.systemLanguage : row.modelData.name
                                color: AppTheme.textPrimary
                                font.pixelSize: AppTheme.fontBody
                                font.weight: row.current ? Font.DemiBold : Font.Normal
                            }
                        }
                        Text {
                            textFormat: Text.PlainText
                            visible: row.current
                            anchors.right: parent.right
                            anchors.rightMargin: AppTheme.spacingMd
                            anchors.verticalCenter: parent.verticalCenter
                            text: "\u2713"
                            color: AppTheme.primary
                            font.pixelSize: AppTheme.fontBody
                        }
                        MouseArea {
                            anchors.fill: parent
                            onClicked: {
                                languageMenu.close()
                                shell.setLanguage(row.modelData.key)
                            }
                        }
                    }
                }
            }
        }
    }
}
