import QtQuick
import QuorbixNet

// A plain window and page stack: the first frame needs nothing of the controls library.
Window {
    id: window
    objectName: "rootWindow"
    title: ViewContext.rootView.title
    width: 1024
    height: 700
    color: AppTheme.scaffoldBackground
    palette.window: AppTheme.scaffoldBackground
    palette.windowText: AppTheme.textPrimary
    palette.highlight: AppTheme.primary
    // Field hints read as secondary text (the style's default hint grey does not reach 4.5:1).
    palette.placeholderText: AppTheme.textSecondary
    // Right-to-left languages mirror every screen's layout.
    LayoutMirroring.enabled: ViewContext.rootView.layoutDirection === Qt.RightToLeft
    LayoutMirroring.childrenInherit: true

    // Snackbar host and loading overlay wrap every page.
    Item {
        id: pageHost
        objectName: "pageHost"
        anchors.fill: parent
        // The window's attached mirroring does not reach items; this does, for every page.
        LayoutMirroring.enabled: ViewContext.rootView.layoutDirection === Qt.RightToLeft
        LayoutMirroring.childrenInherit: true

        // From the tablet width, the side rail beside every signed-in page that does not draw the
        // shell itself (home and the server list do), so no page loses the navigation. Made the
        // first time it shows (the first frame needs no controls), then kept for the session: an
        // entry chosen on it may outlive the page it was chosen on. A sign-out lets it go.
        Loader {
            id: windowRail
            readonly property Item page: pageStack.currentItem
            readonly property bool wanted: pageHost.width >= AppTheme.breakpointTablet
                                           && ViewContext.account.signedIn
                                           && page !== null && page.pageEntry === undefined
            readonly property int entry: item ? item.railEntryOf(ViewContext.navigator.current) : -1
            readonly property bool shown: wanted && entry !== -1
            property bool made: false
            onWantedChanged: if (wanted) made = true
            Component.onCompleted: if (wanted) made = true
            Connections {
                target: ViewContext.account
                function onSignedOut() { windowRail.made = windowRail.wanted }
            }
            active: made
            visible: shown
            width: shown ? 220 : 0
            anchors.top: parent.top
            anchors.bottom: parent.bottom
            anchors.left: parent.left
            source: "WindowRail.qml"
            onLoaded: {
                item.pageEntry = Qt.binding(() => windowRail.entry)
                item.leaveGuard = function(leave) {
                    const p = pageStack.currentItem
                    if (p && typeof p.leaveThen === "function") p.leaveThen(leave)
                    else leave()
                }
            }
        }

        // The navigator's pages, bottom first: a list stays under the detail page pushed over it.
        PageStack {
            id: pageStack
            objectName: "pageStack"
            anchors.top: parent.top
            anchors.bottom: parent.bottom
            anchors.right: parent.right
            anchors.left: windowRail.right

            Component.onCompleted: {
                for (const page of ViewContext.navigator.pageUrls()) pageStack.push(page)
            }
            Connections {
                target: ViewContext.navigator
                function onPagePushed(page) { pageStack.push(page) }
                function onPagePopped() { pageStack.pop() }
                function onStackReset(page) { pageStack.clearAndPush(page) }
            }
        }

        // While the application waits for the keyring: its answer, or the person's unlock in the
        // keyring's own prompt (never withdrawn from here).
        Rectangle {
            objectName: "keyringWaitLine"
            visible: ViewContext.keyring.waiting > 0
            anchors.top: parent.top
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.margins: AppTheme.spacingMd
            height: keyringWaitText.implicitHeight + 2 * AppTheme.spacingMd
            radius: AppTheme.radiusMedium
            color: AppTheme.cardColor
            border.color: AppTheme.divider
            z: 5
            Text {
                id: keyringWaitText
                objectName: "keyringWaitText"
                textFormat: Text.PlainText
                anchors.verticalCenter: parent.verticalCenter
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.margins: AppTheme.spacingLg
                text: ViewContext.keyring.waiting === 2 ? L10n.keyringWaitingUnlock : L10n.keyringWaiting
                color: AppTheme.textPrimary
                font.pixelSize: AppTheme.fontBody
                wrapMode: Text.WordWrap
                horizontalAlignment: Text.AlignHCenter
            }
        }

        // A modal progress indicator with a status line while short work runs.
        BusyMask {
            id: loadingOverlay
            objectName: "loadingOverlay"
            statusObjectName: "loadingOverlayStatus"
            visible: ViewContext.loadingOverlay.shown
            status: ViewContext.loadingOverlay.status
        }

        SnackbarHost {
            id: snackbarHost
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            room: parent.height
            avoid: pageStack.currentItem && pageStack.currentItem.mainControl !== undefined
                   ? pageStack.currentItem.mainControl : null
        }
    }

    // The toolkit's file dialog, only while a chooser is asked for without the desktop portal. A
    // dialog that cannot load ends its request with a message.
    Loader {
        objectName: "toolkitFileDialogLoader"
        active: ViewContext.fileDialog.open
        source: "ToolkitFileDialogHost.qml"
        onStatusChanged: if (status === Loader.Error) ViewContext.fileDialog.hostFailed()
    }

    // The dialogs show nothing in the first frame: start-up has them made once it is out.
    Loader {
        anchors.fill: parent
        active: ViewContext.rootView.dialogsActive
        source: "RootDialogs.qml"
    }
}
