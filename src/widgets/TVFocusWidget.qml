import QtQuick
import QuorbixNet

// The focus unit of the remote-control layouts. With `tv` set it takes focus, shows it plainly from
// across the room, runs `selected` on Select, Enter or Space and moves focus with the arrow keys (to
// the nearest control in that direction, else the next or previous one in tab order). Otherwise it
// is only a tap target around its content.
Item {
    id: root
    property bool tv: ViewContext.isTV
    property bool enableArrowNavigation: true
    property real radius: AppTheme.radiusMedium
    property color focusColor: AppTheme.dark ? AppTheme.accent : AppTheme.primary
    // Asked first about every key: "handled", "ignored" (the built-in handling runs) or "skip"
    // (left to the enclosing handlers).
    property var keyFilter: null
    default property alias content: holder.data
    readonly property bool hasFocus: tv && activeFocus

    signal selected()
    signal focused()
    signal blurred()

    implicitWidth: holder.childrenRect.width
    implicitHeight: holder.childrenRect.height
    activeFocusOnTab: tv
    onActiveFocusChanged: activeFocus ? focused() : blurred()

    Rectangle {
        objectName: "tvFocusFrame"
        anchors.fill: parent
        radius: root.radius
        visible: root.tv
        color: root.hasFocus ? SettingsKit.withAlpha(root.focusColor, AppTheme.dark ? 0.3 : 0.15) : AppTheme.transparent
        border.width: root.hasFocus ? 8 : 0
        border.color: root.hasFocus ? root.focusColor : AppTheme.transparent
        Behavior on color { ColorAnimation { duration: 200 } }
    }

    Item {
        id: holder
        anchors.fill: parent
        scale: root.hasFocus ? 1.12 : 1.0
        opacity: root.tv && !root.hasFocus ? 0.85 : 1.0
        Behavior on scale { NumberAnimation { duration: 150 } }
        Behavior on opacity { NumberAnimation { duration: 150 } }
    }

    TapHandler {
        onTapped: root.selected()
    }

    Keys.onPressed: (event) => {
        event.accepted = false
        if (!root.tv) return
        if (root.keyFilter) {
            const answer = root.keyFilter(event)
            if (answer === "handled") {
                event.accepted = true
                return
            }
            if (answer === "skip") return
        }
        // Holding a key moves once.
        if (event.isAutoRepeat) return
        if (event.key === Qt.Key_Select || event.key === Qt.Key_Enter || event.key === Qt.Key_Return
                || event.key === Qt.Key_Space) {
            root.selected()
            event.accepted = true
            return
        }
        if (!root.enableArrowNavigation) return
        const direction = {
            [Qt.Key_Down]: "down", [Qt.Key_Up]: "up", [Qt.Key_Left]: "left", [Qt.Key_Right]: "right"
        }[event.key]
        if (!direction) return
        root.moveFocus(direction)
        event.accepted = true
    }

    // The nearest control whose centre lies in `direction`; none: the next control in tab order
    // (down, right) or the previous one (up, left).
    function moveFocus(direction) {
        const here = root.mapToItem(null, root.width / 2, root.height / 2)
        let best = null
        let bestScore = Infinity
        let candidate = root.nextItemInFocusChain(true)
        for (let guard = 0; candidate && candidate !== root && guard < 500; ++guard) {
            if (candidate.visible && candidate.enabled) {
                const c = candidate.mapToItem(null, candidate.width / 2, candidate.height / 2)
                const dx = c.x - here.x
                const dy = c.y - here.y
                const along = direction === "down" ? dy : direction === "up" ? -dy : direction === "right" ? dx : -dx
                const across = direction === "down" || direction === "up" ? Math.abs(dx) : Math.abs(dy)
                if (along > 1) {
                    const score = along + 2 * across
                    if (score < bestScore) {
                        bestScore = score
                        best = candidate
                    }
                }
            }
            candidate = candidate.nextItemInFocusChain(true)
        }
        if (!best) best = root.nextItemInFocusChain(direction === "down" || direction === "right")
        if (best && best !== root) best.forceActiveFocus(direction === "up" || direction === "left" ? Qt.BacktabFocusReason : Qt.TabFocusReason)
    }
}
