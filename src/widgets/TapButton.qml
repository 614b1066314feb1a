import QtQuick

// A button made of Qt Quick items only (no control library): a tap, Space or Return, or the
// accessibility press action emit `clicked`. What it looks like is up to its children.
Item {
    id: button
    property string text
    readonly property bool hovered: hover.hovered
    readonly property bool down: tap.pressed
    signal clicked()
    activeFocusOnTab: true
    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.onPressAction: button.clicked()
    Keys.onSpacePressed: button.clicked()
    Keys.onReturnPressed: button.clicked()
    HoverHandler { id: hover; cursorShape: Qt.PointingHandCursor }
    TapHandler { id: tap; onTapped: button.clicked() }
}
