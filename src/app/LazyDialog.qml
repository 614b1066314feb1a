import QtQuick

// A root dialog made the first time its state opens, then kept for the next time: a session that
// never shows it never compiles it, nor loads the controls it is made of.
Loader {
    id: host
    // The dialog's state: an `open` property and a `changed` signal.
    property QtObject state
    property url view
    anchors.fill: parent

    function wake() {
        if (host.state && host.state.open && host.source.toString() === "") host.source = host.view
    }

    Connections {
        target: host.state
        function onChanged() { host.wake() }
    }
    Component.onCompleted: wake()
}
