import QtQuick

// Makes `view` (with the `initial` properties) the first time `wanted` holds, then keeps it: what
// a session never asks for is never compiled, nor are the libraries it imports loaded.
Loader {
    id: host
    property bool wanted: false
    // Give it resolved (Qt.resolvedUrl): a relative one would be taken from this file's place.
    property url view
    property var initial: ({})
    // Not before every binding of the host has its value: `initial` is one of them.
    property bool settled: false

    function make() {
        if (host.settled && host.wanted && !host.item) host.setSource(host.view, host.initial)
    }
    onWantedChanged: make()
    Component.onCompleted: { settled = true; make() }
}
