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

    onExpandedChanged: {
        toggleGeneration += 1
        if (expanded && autoScroll) reveal.schedule(toggleGeneration)
    }

    Column {
        id: body
        width: parent.width
    }

    QtObject {
        id: reveal
        property int generation: -1
        function schedule(g) { generation = g; firstTry.restart() }
        function ensureVisible() {
            if (generation !== section.toggleGeneration || !section.expanded) return
            const target = section.scrollTarget ? section.scrollTarget : section
            let area = section.parent
            while (area && !(area instanceof Flickable)) area = area.parent
            if (!area || !area.contentItem) return
            const top = target.mapToItem(area.contentItem, 0, 0).y
            area.contentY = Math.max(0, Math.min(top, area.contentHeight - area.height))
        }
    }
    Timer { id: firstTry; interval: 0; onTriggered: { reveal.ensureVisible(); secondTry.restart() } }
    Timer { id: secondTry; interval: 280; onTriggered: reveal.ensureVisible() }
}
