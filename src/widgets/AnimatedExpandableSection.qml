import QtQuick
import QuorbixNet

// The body of an expandable section: shown while `expanded`, nothing (no height) while closed,
// fading and growing in between. With `autoScroll`, opening brings `scrollTarget` (else the section)
// into view in the enclosing Flickable; a newer open or close cancels a pending reveal.
Item {
    id: section
    default property alias content: body.data
    property bool expanded: false
    property int duration: 250
    property bool autoScroll: false
    property Item scrollTarget: null
    property int toggleGeneration: 0
    width: parent ? parent.width : implicitWidth
    height: expanded ? body.implicitHeight : 0
    opacity: expanded ? 1 : 0
    visible: expanded || height > 0
    clip: true
    Behavior on opacity { NumberAnimation { duration: section.duration } }

    // Stored states applied while the screen opens must not scroll it away from its top: only a
    // section opened once the screen stands, from a control the user can see, is revealed.
    readonly property double shownAt: Date.now()
    onExpandedChanged: {
        toggleGeneration += 1
        if (expanded && autoScroll && Date.now() - shownAt > 1500 && reveal.onScreen()) reveal.schedule(toggleGeneration)
    }

    Column {
        id: body
        width: parent.width
    }

    QtObject {
        id: reveal
        property int generation: -1
        function schedule(g) { generation = g; firstTry.restart() }
        function area() {
            let a = section.parent
            while (a && !(a instanceof Flickable)) a = a.parent
            return a && a.contentItem ? a : null
        }
        function onScreen() {
            const a = area()
            if (!a || !a.visible) return false
            const target = section.scrollTarget ? section.scrollTarget : section
            const top = target.mapToItem(a.contentItem, 0, 0).y
            return top >= a.contentY - target.height && top <= a.contentY + a.height
        }
        function ensureVisible() {
            if (generation !== section.toggleGeneration || !section.expanded) return
            const target = section.scrollTarget ? section.scrollTarget : section
            const a = area()
            if (!a) return
            const top = target.mapToItem(a.contentItem, 0, 0).y
            a.contentY = Math.max(0, Math.min(top, a.contentHeight - a.height))
        }
    }
    Timer { id: firstTry; interval: 0; onTriggered: { reveal.ensureVisible(); secondTry.restart() } }
    Timer { id: secondTry; interval: 280; onTriggered: reveal.ensureVisible() }
}
