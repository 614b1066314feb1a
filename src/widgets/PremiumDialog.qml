import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Shapes
import QtQuick.Templates as T
import QuorbixNet

// The application's styled modal dialog over a half-transparent black barrier; renders the
// dialog service's current request.
Popup {
    id: dialog
    objectName: "premiumDialog"
    parent: T.Overlay.overlay
    // Above the other root dialogs: they ask it for their confirmations.
    z: 1
    // Centred, with an on-screen keyboard's height added to the bottom margin.
    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? Math.max(AppTheme.spacingXxl, (parent.height - Qt.inputMethod.keyboardRectangle.height - height) / 2) : 0
    width: Math.min(shown.maxWidth, (parent ? parent.width : shown.maxWidth) - 2 * AppTheme.spacingXxl)
    padding: 0
    // From the start of its fade it takes no input (its buttons are off) and holds nothing below
    // it back: once the event that closed it has been handled (a tap on the barrier closes it
    // without reaching what lies under it), its barrier and its card contain no point, so taps
    // pass them by, while both still fade out. (A popup that stops being modal drops its barrier
    // at once.)
    property bool closing: false
    property bool passing: false
    modal: true
    // A reader's dialog: named by its title, described by its message, modal.
    AccessibleState.name: dialog.shown.title
    AccessibleState.description: dialog.shown.message
    onPassingChanged: background.parent.containmentMask = passing ? passThrough : null
    function letTapsThrough() { if (closing) passing = true }
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

    // What the dialog shows: the service's request, taken when it changes and kept while the
    // dialog fades out, so a closing dialog does not empty before it has gone.
    property var shown: ({ id: 0, title: "", message: "", kind: 0, badge: false, form: 0, glyph: "",
                           actions: [], maxWidth: 380, content: "" })
    // The content view's values, apart: a refused action may change them while the dialog stays,
    // and its buttons and content view stay as they are.
    property var shownData: ({})
    function take() {
        const d = ViewContext.dialogs
        if (!d.open) return
        shown = { id: d.dialogId, title: d.title, message: d.message, kind: d.kind, badge: d.showBadge,
                  form: d.badgeForm, glyph: d.badgeGlyph, actions: d.actions, maxWidth: d.maxWidth, content: d.content }
        shownData = d.contentData
    }
    // What the user entered in the content view, handed to the action tapped.
    function contentAnswer() {
        const item = contentLoader.item
        return item && item.answer !== undefined ? item.answer : undefined
    }
    function choose(dialogId, index) {
        ViewContext.dialogs.choose(dialogId, index, contentAnswer())
    }

    // Set while the service itself closes the dialog; any other close (Escape, the barrier) is the
    // user's and answers it with nothing at once, so no button answers it during the fade.
    property bool closingForService: false
    onAboutToHide: {
        closing = true
        Qt.callLater(letTapsThrough)
        if (!closingForService && ViewContext.dialogs.open && ViewContext.dialogs.dialogId === shown.id) ViewContext.dialogs.dismiss()
    }
    // A dialog asked for while this one faded out opens once it has gone (after the popup has
    // finished closing: opening it from its own closing signal leaves it half shown).
    onClosed: {
        closingForService = false
        closing = false
        passing = false
        if (ViewContext.dialogs.open) Qt.callLater(reopen)
    }
    function reopen() {
        if (!ViewContext.dialogs.open || visible) return
        take()
        open()
    }
    Component.onCompleted: if (ViewContext.dialogs.open) {
        take()
        open()
    }

    Connections {
        target: ViewContext.dialogs
        function onContentDataUpdated(dialogId) {
            if (dialogId === dialog.shown.id) dialog.shownData = ViewContext.dialogs.contentData
        }
        function onChanged() {
            if (ViewContext.dialogs.open) {
                dialog.take()
                if (!dialog.visible) dialog.open()
            } else if (dialog.visible) {
                dialog.closingForService = true
                dialog.close()
            }
        }
    }

    // Fades in while growing from 95 %; closes the same way back.
    enter: Transition {
        NumberAnimation { property: "opacity"; from: 0; to: 1; duration: AppTheme.dialogMotionMs; easing.type: Easing.OutCubic }
        NumberAnimation { property: "scale"; from: 0.95; to: 1; duration: AppTheme.dialogMotionMs; easing.type: Easing.OutCubic }
    }
    exit: Transition {
        NumberAnimation { property: "opacity"; from: 1; to: 0; duration: AppTheme.dialogMotionMs; easing.type: Easing.InCubic }
        NumberAnimation { property: "scale"; from: 1; to: 0.95; duration: AppTheme.dialogMotionMs; easing.type: Easing.InCubic }
    }

    readonly property color kindColor: AppTheme.dialogAccent(shown.kind)

    T.Overlay.modal: Rectangle {
        objectName: "premiumDialogBarrier"
        color: AppTheme.barrier
        containmentMask: dialog.passing ? passThrough : null
        // Fades in and out with the dialog.
        Behavior on opacity {
            NumberAnimation { duration: AppTheme.dialogMotionMs; easing.type: dialog.closing ? Easing.InCubic : Easing.OutCubic }
        }
        Accessible.role: Accessible.Button
        Accessible.name: L10n.dismiss
        Accessible.onPressAction: dialog.close()
    }

    background: Rectangle {
        // An empty mask for the closing card: it contains no point, so taps pass it by.
        Item { id: passThrough }
        color: AppTheme.cardColor
        radius: AppTheme.radiusLarge
        // Border and shadow carry the kind's colour.
        border.color: AppTheme.withAlpha(dialog.kindColor, AppTheme.dark ? 0.45 : 0.3)
        Rectangle {
            z: -1
            anchors.fill: parent
            anchors.topMargin: AppTheme.spacingXs
            anchors.bottomMargin: -AppTheme.spacingXs
            radius: parent.radius
            color: AppTheme.withAlpha(dialog.kindColor, AppTheme.dark ? 0.22 : 0.14)
        }
    }

    // The window's height bounds the dialog (less an on-screen keyboard): the body scrolls,
    // header and buttons stay.
    readonly property real maxHeight: Math.max(0, (parent ? parent.height : 0) - 2 * AppTheme.spacingXxl
                                                   - Qt.inputMethod.keyboardRectangle.height)

    contentItem: Column {
        id: layout
        enabled: !dialog.closing

        // Header: the badge, then the title, over a faint diagonal wash of the kind's colour.
        Item {
            id: header
            objectName: "premiumDialogHeader"
            width: parent.width
            height: headerRow.implicitHeight + 2 * AppTheme.spacingXl
            ShapeHost {
                anchors.fill: parent
                sourceComponent: Shape {
                    anchors.fill: parent
                    // The card's top corners, square at the hairline.
                    ShapePath {
                        id: washPath
                        readonly property real r: AppTheme.radiusLarge
                        strokeWidth: 0
                        strokeColor: AppTheme.transparent
                        fillGradient: LinearGradient {
                            x1: 0; y1: 0
                            x2: header.width; y2: header.height
                            GradientStop { position: 0; color: AppTheme.dialogWash(dialog.kindColor) }
                            GradientStop { position: 1; color: AppTheme.transparent }
                        }
                        startX: 0; startY: header.height
                        PathLine { x: 0; y: washPath.r }
                        PathArc { x: washPath.r; y: 0; radiusX: washPath.r; radiusY: washPath.r }
                        PathLine { x: header.width - washPath.r; y: 0 }
                        PathArc { x: header.width; y: washPath.r; radiusX: washPath.r; radiusY: washPath.r }
                        PathLine { x: header.width; y: header.height }
                        PathLine { x: 0; y: header.height }
                    }
                }
            }
            Rectangle {
                objectName: "premiumDialogHeaderBorder"
                anchors.bottom: parent.bottom
                width: parent.width
                height: 1
                color: AppTheme.divider
            }
            Row {
                id: headerRow
                x: AppTheme.spacingXxl
                y: AppTheme.spacingXl
                width: parent.width - 2 * AppTheme.spacingXxl
                spacing: AppTheme.spacingMd
                Rectangle {
                    id: badge
                    objectName: "premiumDialogBadge"
                    visible: dialog.shown.badge
                    width: AppTheme.dialogBadge
                    height: width
                    radius: width / 2
                    anchors.verticalCenter: parent.verticalCenter
                    // A filled disc of the kind's colour: the icon reads on it on light and dark cards.
                    color: dialog.kindColor
                    DialogKindIcon {
                        objectName: "premiumDialogIcon"
                        anchors.centerIn: parent
                        size: Math.round(badge.width * 0.6)
                        form: dialog.shown.form
                        glyph: dialog.shown.glyph
                        color: AppTheme.labelOn(dialog.kindColor)
                    }
                }
                Text {
                    textFormat: Text.PlainText
                    id: titleText
                    objectName: "premiumDialogTitle"
                    width: parent.width - (badge.visible ? badge.width + parent.spacing : 0)
                    anchors.verticalCenter: parent.verticalCenter
                    text: dialog.shown.title
                    color: AppTheme.textPrimary
                    font.pixelSize: AppTheme.fontTitle
                    font.weight: Font.DemiBold
                    horizontalAlignment: Text.AlignLeft
                    wrapMode: Text.Wrap
                }
            }
        }

        Item {
            width: parent.width
            height: body.visible ? AppTheme.spacingLg : 0
        }

        Flickable {
            id: body
            objectName: "premiumDialogBody"
            visible: dialog.shown.message.length > 0 || dialog.shown.content.length > 0
            x: AppTheme.spacingXxl
            width: parent.width - 2 * AppTheme.spacingXxl
            readonly property real fixedHeight: header.height + AppTheme.spacingLg
                                                + (actionsArea.visible ? actionsArea.height : AppTheme.spacingXxl)
            height: Math.min(bodyColumn.implicitHeight, Math.max(AppTheme.controlHeight, dialog.maxHeight - fixedHeight))
            contentHeight: bodyColumn.implicitHeight
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {
                id: bodyBar
                objectName: "premiumDialogScrollBar"
                policy: body.contentHeight > body.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
            }
            // The shown scrollbar has a strip of its own beside the text (on the left when mirrored).
            readonly property real barRoom: bodyBar.policy === ScrollBar.AlwaysOn ? bodyBar.width + AppTheme.spacingSm : 0

            Column {
                id: bodyColumn
                objectName: "premiumDialogBodyColumn"
                x: bodyBar.mirrored ? body.barRoom : 0
                width: body.width - body.barRoom
                Text {
                    textFormat: Text.PlainText
                    objectName: "premiumDialogMessage"
                    visible: dialog.shown.content.length === 0
                    width: parent.width
                    text: dialog.shown.message
                    color: AppTheme.textSecondary
                    font.pixelSize: AppTheme.fontBody
                    lineHeight: 1.5
                    horizontalAlignment: Text.AlignLeft
                    wrapMode: Text.Wrap
                }
                // Any content view of the application, named by the request (a file of this
                // module); it gets the request's values. Switched off it takes no room.
                Loader {
                    id: contentLoader
                    objectName: "premiumDialogContent"
                    width: parent.width
                    active: dialog.shown.content.length > 0
                    visible: active
                    source: active ? Qt.resolvedUrl("../" + dialog.shown.content) : ""
                    height: active && item ? item.implicitHeight : 0
                    onLoaded: {
                        item.values = Qt.binding(() => dialog.shownData)
                        // A content view may take one of the dialog's actions itself (its field's
                        // "done" key).
                        if (item.activate) item.activate.connect(index => dialog.choose(dialog.shown.id, index))
                    }
                }
            }
        }

        // Buttons: one row at the end, each its natural width but never more than an equal share.
        Item {
            id: actionsArea
            visible: dialog.shown.actions.length > 0
            width: parent.width
            height: actionsRow.height + AppTheme.spacingXl + AppTheme.spacingXxl
            Row {
                id: actionsRow
                objectName: "premiumDialogActions"
                anchors.right: parent.right
                anchors.rightMargin: AppTheme.spacingXxl
                y: AppTheme.spacingXl
                spacing: AppTheme.spacingMd
                readonly property int count: dialog.shown.actions.length
                readonly property real share: count > 0 ? (actionsArea.width - 2 * AppTheme.spacingXxl - (count - 1) * spacing) / count : 0
                // A label wrapped onto a second line makes its button taller: the others match it.
                readonly property real tallest: {
                    let h = 0
                    for (let i = 0; i < children.length; ++i) h = Math.max(h, children[i].implicitHeight)
                    return h
                }

                Repeater {
                    model: dialog.shown.actions
                    delegate: Button {
                        id: button
                        required property var modelData
                        required property int index
                        readonly property int dialogId: dialog.shown.id
                        // A primary button is filled with the accent, or the danger red when dangerous.
                        readonly property bool filled: modelData.isPrimary
                        readonly property color fill: modelData.isDangerous ? AppTheme.dangerFill : dialog.kindColor
                        readonly property bool lit: hovered || pressed
                        objectName: "premiumDialogAction" + index
                        text: modelData.label
                        width: Math.min(implicitWidth, actionsRow.share)
                        height: actionsRow.tallest
                        hoverEnabled: true
                        // Pointer and touch only: the keyboard still closes the dialog with Escape.
                        focusPolicy: Qt.NoFocus
                        scale: pressed ? 0.97 : 1
                        Behavior on scale { NumberAnimation { duration: 100 } }
                        onClicked: dialog.choose(dialogId, index)
                        Accessible.role: Accessible.Button
                        Accessible.name: modelData.label
                        Accessible.onPressAction: dialog.choose(dialogId, index)
                        HoverHandler { cursorShape: Qt.PointingHandCursor }
                        leftPadding: AppTheme.spacingXl
                        rightPadding: AppTheme.spacingXl
                        contentItem: Text {
                            textFormat: Text.PlainText
                            text: button.text
                            // White on a filled button; muted on a quiet one.
                            color: button.filled ? AppTheme.labelOn(button.fill) : AppTheme.textSecondary
                            font.pixelSize: AppTheme.fontBody
                            font.weight: Font.DemiBold
                            horizontalAlignment: Text.AlignHCenter
                            verticalAlignment: Text.AlignVCenter
                            // A label wider than its share wraps rather than being cut: two
                            // lines, centred; only a longer one is cut at the end of the second.
                            wrapMode: Text.Wrap
                            maximumLineCount: 2
                            elide: Text.ElideRight
                        }
                        background: Rectangle {
                            implicitWidth: AppTheme.dialogButtonMinWidth
                            implicitHeight: AppTheme.controlHeight
                            radius: AppTheme.radiusMedium
                            // Highlighted: the fill 10 % towards white with a larger shadow, or a
                            // faint fill and a stronger border on a quiet button.
                            color: button.filled ? (button.lit ? AppTheme.lighter(button.fill, 0.1) : button.fill)
                                                 : (button.lit ? AppTheme.withAlpha(AppTheme.textPrimary, 0.06) : AppTheme.transparent)
                            border.color: button.filled ? AppTheme.transparent
                                                        : (button.lit ? AppTheme.withAlpha(AppTheme.textPrimary, 0.32) : AppTheme.divider)
                            Behavior on color { ColorAnimation { duration: 150 } }
                            Behavior on border.color { ColorAnimation { duration: 150 } }
                            Rectangle {
                                visible: button.filled
                                z: -1
                                anchors.fill: parent
                                anchors.topMargin: button.lit ? AppTheme.spacingXs : 2
                                anchors.bottomMargin: button.lit ? -AppTheme.spacingXs : -2
                                radius: parent.radius
                                color: AppTheme.withAlpha(button.fill, button.lit ? 0.4 : 0.25)
                            }
                        }
                    }
                }
            }
        }
    }
}
