import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import QuorbixNet

// The frame around the home screen: below 768 px a top bar whose menu button opens the navigation
// drawer; from 768 px the side rail beside a column of the top bar and the page content. A page
// pushed over the home screen (the server list) sets `pageEntry`: the rail highlights that entry
// whenever it shows, its actions lead back to the first route, and on phones the page stands
// alone, without the top bar and the drawer.
Rectangle {
    id: frame
    default property alias content: body.data
    // The top bar's actions (signed in only), at its end.
    property alias barActions: actions.data
    property bool showBar: true
    readonly property bool phone: AppTheme.deviceClass(width) === AppTheme.Mobile
    readonly property bool rtl: ViewContext.rootView.layoutDirection === Qt.RightToLeft
    // Off: the drawer opens and closes at once (renders).
    property bool animateDrawer: true
    // A ShellController.Entry for a pushed page, -1 on the first route.
    property int pageEntry: -1
    readonly property bool pushedPage: pageEntry >= 0

    color: AppTheme.backgroundColor

    ResponsiveNavigation {
        id: rail
        objectName: "navigationRail"
        visible: !frame.phone
        drawer: false
        pageEntry: frame.pageEntry
        width: frame.phone ? 0 : 220
        height: parent.height
        anchors.left: parent.left
        Rectangle {
            anchors.right: parent.right
            width: 1
            height: parent.height
            color: AppTheme.divider
        }
    }

    Item {
        id: column
        anchors.left: frame.phone ? parent.left : rail.right
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: parent.bottom

        Rectangle {
            id: bar
            objectName: "topBar"
            visible: frame.showBar || (frame.phone && !frame.pushedPage)
            width: parent.width
            height: visible ? 56 : 0
            color: AppTheme.backgroundColor

            Rectangle {
                id: menuButton
                objectName: "drawerButton"
                visible: frame.phone
                width: 46
                height: 46
                radius: AppTheme.radiusMedium
                anchors.left: parent.left
                anchors.leftMargin: AppTheme.spacingSm
                anchors.verticalCenter: parent.verticalCenter
                color: menuMouse.containsMouse ? AppTheme.surfaceVariant : AppTheme.transparent
                Accessible.role: Accessible.Button
                Accessible.name: L10n.openNavigationMenu
                Accessible.onPressAction: drawer.open()
                Text {
                    textFormat: Text.PlainText
                    anchors.centerIn: parent
                    text: "\u2630"
                    color: AppTheme.textPrimary
                    font.pixelSize: AppTheme.fontHeadline
                }
                MouseArea {
                    id: menuMouse
                    anchors.fill: parent
                    hoverEnabled: true
                    onClicked: drawer.open()
                }
            }
            // Centred in the bar while it clears the menu button and the actions; else as near the
            // centre as the room between them allows.
            Text {
                id: barTitle
                objectName: "topBarTitle"
                textFormat: Text.PlainText
                readonly property real leftEdge: (frame.rtl ? (actions.width > 0 ? actions.x + actions.width : 0)
                                                            : (menuButton.visible ? menuButton.x + menuButton.width : 0)) + AppTheme.spacingSm
                readonly property real rightEdge: (frame.rtl ? (menuButton.visible ? menuButton.x : parent.width)
                                                             : (actions.width > 0 ? actions.x : parent.width)) - AppTheme.spacingSm
                width: Math.max(0, Math.min(implicitWidth, rightEdge - leftEdge))
                x: Math.max(leftEdge, Math.min((parent.width - width) / 2, rightEdge - width))
                anchors.verticalCenter: parent.verticalCenter
                elide: Text.ElideRight
                text: "QuorbixNet"
                color: AppTheme.textPrimary
                font.pixelSize: AppTheme.fontTitle
                font.weight: Font.DemiBold
            }
            Row {
                id: actions
                anchors.right: parent.right
                anchors.rightMargin: AppTheme.spacingSm
                anchors.verticalCenter: parent.verticalCenter
                spacing: AppTheme.spacingXxs
            }
        }

        Item {
            id: body
            objectName: "contentArea"
            anchors.top: bar.bottom
            anchors.bottom: parent.bottom
            width: parent.width
        }
    }

    Drawer {
        id: drawer
        objectName: "navigationDrawer"
        // Its widest label plus room for icon and padding, between 280 and 85 % of the window.
        width: frame.width < 330 ? 0.85 * frame.width
                                 : Math.max(280, Math.min(drawerNav.drawerTextWidth + 128, 0.85 * frame.width))
        height: frame.height
        edge: frame.rtl ? Qt.RightEdge : Qt.LeftEdge
        interactive: frame.phone && !frame.pushedPage
        T.Overlay.modal: Rectangle { color: AppTheme.barrier }
        background: Rectangle { color: AppTheme.cardColor }
        enter: Transition { SmoothedAnimation { velocity: 5; duration: frame.animateDrawer ? -1 : 0 } }
        exit: Transition { SmoothedAnimation { velocity: 5; duration: frame.animateDrawer ? -1 : 0 } }
        ResponsiveNavigation {
            id: drawerNav
            objectName: "drawerNavigation"
            anchors.fill: parent
            drawer: true
            pageEntry: frame.pageEntry
            LayoutMirroring.enabled: frame.rtl
            LayoutMirroring.childrenInherit: true
            onCloseRequested: drawer.close()
        }
    }
    // A window grown past the phone width closes the drawer.
    onPhoneChanged: {
        if (!phone) drawer.close()
        selectPageEntry()
    }
    Component.onCompleted: selectPageEntry()
    function selectPageEntry() {
        if (pushedPage && !phone) rail.select(pageEntry)
    }

    function openDrawer() { if (phone && !pushedPage) drawer.open() }
    function openDrawerNow() {
        animateDrawer = false
        drawer.open()
    }
    function closeDrawer() { drawer.close() }
}
