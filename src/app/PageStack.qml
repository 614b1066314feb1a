import QtQuick

// The navigator's pages, bottom first, only the top one shown: a list stays alive under the detail
// page pushed over it. Plain Qt Quick, so that the first frame does not wait for the controls
// library to load (about 10 ms); pages are made from their compiled files at once.
Item {
    id: stack

    readonly property int depth: pages.length
    readonly property Item currentItem: pages.length > 0 ? pages[pages.length - 1] : null
    // Reassigned, never changed in place, so that what depends on it follows.
    property var pages: []

    function push(url) {
        const component = Qt.createComponent(url)
        const page = component.status === Component.Ready ? component.createObject(stack) : null
        if (!page) {
            console.warn("Page " + url + " could not be made: " + component.errorString())
            return null
        }
        page.anchors.fill = stack
        if (currentItem) {
            currentItem.visible = false
            currentItem.focus = false
        }
        pages = pages.concat([page])
        page.focus = true
        return page
    }

    function pop() {
        if (pages.length < 2) return null
        const top = pages[pages.length - 1]
        pages = pages.slice(0, -1)
        currentItem.visible = true
        currentItem.focus = true
        top.destroy()
        return top
    }

    // Every page goes; the new one is the only one.
    function clearAndPush(url) {
        const old = pages
        pages = []
        const page = push(url)
        for (const p of old) p.destroy()
        return page
    }
}
