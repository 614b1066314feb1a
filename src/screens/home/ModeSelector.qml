import QtQuick
import QtQuick.Controls.Basic
import QuorbixNet

// The routing-mode control at the top of the main card: rule and global mode as a bar with a
// sliding highlight; under rule mode the standard rules or Direct Priority with what the chosen
// variant does; a change that waits, and the operator's lock.
Column {
    id: selector
    objectName: "modeSelector"
    required property HomeController controller
    visible: controller.modeSelectorShown
    spacing: AppTheme.spacingSm
    // Locked: the controls fade; the lock's caption and the waiting notice stay readable.
    readonly property real controlsOpacity: controller.modeLocked ? AppTheme.lockedControlOpacity : 1
    // The Direct Priority row's motion: none when the desktop asks for reduced animations.
    readonly property int motionMs: AppTheme.reducedMotion ? 0 : AppTheme.subOptionMotionMs

    Rectangle {
        id: modeBar
        width: Math.min(parent.width, 400)
        height: 44
        anchors.horizontalCenter: parent.horizontalCenter
        radius: AppTheme.radiusLarge
        color: AppTheme.surfaceVariant
        opacity: selector.controlsOpacity
        readonly property real segment: (width - 8) / 2
        // The base mode under the pointer, or -1.
        property int hovered: -1
        readonly property bool hoveringOther: hovered >= 0 && hovered !== selector.controller.highlightMode
        readonly property bool pointerInside: hovered >= 0

        // The highlight's glow, stronger while the pointer is over the other mode.
        Rectangle {
            objectName: "modeHighlightGlow"
            x: modeHighlight.x - AppTheme.spacingXxs
            y: modeHighlight.y - AppTheme.spacingXxs
            width: modeHighlight.width + 2 * AppTheme.spacingXxs
            height: modeHighlight.height + 2 * AppTheme.spacingXxs
            radius: AppTheme.radiusMedium + AppTheme.spacingXxs
            color: AppTheme.primary
            readonly property real target: modeHighlight.opacity
                                           * (modeBar.hoveringOther ? AppTheme.modeGlowHoverOpacity : AppTheme.modeGlowOpacity)
            opacity: target
            Behavior on opacity { enabled: modeBar.pointerInside; NumberAnimation { duration: 150 } }
        }
        Rectangle {
            id: modeHighlight
            objectName: "modeHighlight"
            // 0 under rule mode, 1 under global. It leaves at the tap (the controller's highlight
            // mode), not when the save has stored the mode; a resize moves it with its segment.
            property real slide: selector.controller.highlightMode === HomeController.Global ? 1 : 0
            Behavior on slide { NumberAnimation { id: slideMotion; duration: selector.controller.modeSlideMs; easing.type: Easing.OutBack } }
            // The slide runs, or the tap's guard that lasts as long (taps are ignored meanwhile);
            // journeys time their taps against it.
            readonly property bool sliding: slideMotion.running || selector.controller.modeSliding
            // Leans 8 % of a segment towards the other mode under the pointer (its side
            // mirrors with the row), never while a change slides.
            readonly property real nudgeTarget: modeBar.hoveringOther && !slideMotion.running && !selector.controller.modeSliding
                ? 0.08 * modeBar.segment * (((modeBar.hovered === HomeController.Global) !== modeBar.LayoutMirroring.enabled) ? 1 : -1)
                : 0
            property real nudge: nudgeTarget
            Behavior on nudge { NumberAnimation { duration: 150 } }
            // The choices' row mirrors in right-to-left languages; the highlight follows it.
            x: 4 + (modeBar.LayoutMirroring.enabled ? 1 - slide : slide) * modeBar.segment + nudge
            y: 4
            width: modeBar.segment
            height: modeBar.height - 8
            radius: AppTheme.radiusMedium
            // Opaque, it runs from the primary colour to its bluer end; translucent while a
            // change waits it stays flat, since its label would not read on the darker end.
            readonly property color endColor: selector.controller.modePending ? AppTheme.primary : AppTheme.modeHighlightEnd
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop { position: 0; color: AppTheme.primary }
                GradientStop { position: 1; color: modeHighlight.endColor }
            }
            opacity: selector.controller.modePending ? AppTheme.waitingHighlightOpacity : 1
        }
        Row {
            x: 4
            y: 4
            Repeater {
                model: [
                    { name: "mode:rule", choice: HomeController.Rule, label: L10n.proxyPacMode },
                    { name: "mode:global", choice: HomeController.Global, label: L10n.proxyGlobalMode }
                ]
                delegate: Item {
                    id: segment
                    required property var modelData
                    // Selected follows the highlight: the tapped mode from the tap on.
                    readonly property bool selected: (selector.controller.highlightMode === HomeController.Global)
                                                     === (segment.modelData.choice === HomeController.Global)
                    readonly property bool hovered: modeBar.hovered === segment.modelData.choice
                    // The segment of a waiting change shows the renew mark instead of its icon.
                    readonly property bool waiting: selector.controller.modePending
                                                    && (selector.controller.shownMode === HomeController.Global)
                                                       === (segment.modelData.choice === HomeController.Global)
                    readonly property color ink: !segment.selected ? (segment.hovered ? AppTheme.modeHoverLabel : AppTheme.textSecondary)
                                                 : selector.controller.modePending ? AppTheme.waitingHighlightLabel : AppTheme.labelOn(AppTheme.primary)
                    objectName: segment.modelData.name
                    width: modeBar.segment
                    height: modeBar.height - 8
                    enabled: !selector.controller.modeLocked
                    property string text: segment.modelData.label
                    Accessible.role: Accessible.Button
                    Accessible.name: segment.modelData.label
                    Accessible.selectable: true
                    Accessible.selected: segment.selected
                    // Locked: disabled, and said in the description too.
                    AccessibleState.disabled: !enabled
                    Accessible.description: enabled ? "" : L10n.controlUnavailable
                    Accessible.onPressAction: selector.controller.tapMode(segment.modelData.choice)
                    Row {
                        id: segmentFace
                        anchors.centerIn: parent
                        spacing: AppTheme.spacingXs
                        // The label's room: the segment less its glyph and a margin on each side.
                        readonly property real labelRoom: segment.width - 2 * AppTheme.spacingSm - spacing
                                                          - (segment.modelData.choice === HomeController.Rule ? ruleGlyph.width : globeGlyph.width)
                        FilterGlyph {
                            id: ruleGlyph
                            visible: !segment.waiting && segment.modelData.choice === HomeController.Rule
                            anchors.verticalCenter: parent.verticalCenter
                            color: segment.ink
                        }
                        GlobeGlyph {
                            id: globeGlyph
                            visible: !segment.waiting && segment.modelData.choice === HomeController.Global
                            anchors.verticalCenter: parent.verticalCenter
                            color: segment.ink
                        }
                        Text {
                            textFormat: Text.PlainText
                            objectName: segment.modelData.name + ":renew"
                            visible: segment.waiting
                            anchors.verticalCenter: parent.verticalCenter
                            text: "\u21BB"
                            color: segment.ink
                            font.pixelSize: AppTheme.fontBody
                            font.weight: Font.DemiBold
                        }
                        Text {
                            textFormat: Text.PlainText
                            objectName: segment.modelData.name + ":label"
                            anchors.verticalCenter: parent.verticalCenter
                            text: segment.modelData.label
                            color: segment.ink
                            // Changes the pointer makes fade; a theme switch or a render does not wait for them.
                            Behavior on color { enabled: modeBar.pointerInside; ColorAnimation { duration: 150 } }
                            // A long name (Russian at the default window) wraps and shrinks inside its
                            // segment instead of pushing the glyph out of the pill.
                            width: Math.min(Math.ceil(labelNatural.advanceWidth) + 1, Math.max(0, segmentFace.labelRoom))
                            height: segment.height
                            wrapMode: Text.WordWrap
                            fontSizeMode: Text.Fit
                            minimumPixelSize: AppTheme.fontCaption
                            horizontalAlignment: Text.AlignHCenter
                            verticalAlignment: Text.AlignVCenter
                            font.pixelSize: AppTheme.fontBody
                            font.weight: segment.selected ? Font.DemiBold : Font.Normal
                            // The name's width on one line at full size (a fitted text's own
                            // implicit width follows the width it is given).
                            TextMetrics {
                                id: labelNatural
                                text: segment.modelData.label
                                font.pixelSize: AppTheme.fontBody
                                font.weight: Font.DemiBold
                            }
                        }
                    }
                    MouseArea {
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onContainsMouseChanged: {
                            if (containsMouse) modeBar.hovered = segment.modelData.choice
                            else if (modeBar.hovered === segment.modelData.choice) modeBar.hovered = -1
                        }
                        // The controller ignores a second tap while the highlight slides.
                        onClicked: selector.controller.tapMode(segment.modelData.choice)
                    }
                }
            }
        }
    }

    // Under rule mode: standard rules or Direct Priority, and what the chosen one does. Appearing
    // and going change the size over the motion time.
    Item {
        id: subOption
        objectName: "directPrioritySection"
        width: parent.width
        clip: true
        height: selector.controller.directPriorityRowShown ? subOptionColumn.implicitHeight : 0
        visible: height > 0
        Behavior on height { NumberAnimation { duration: selector.motionMs; easing.type: Easing.OutCubic } }

        Column {
            id: subOptionColumn
            width: parent.width
            spacing: AppTheme.spacingSm

            Rectangle {
                objectName: "directPriorityDivider"
                width: parent.width
                height: 1
                color: AppTheme.divider
                opacity: selector.controlsOpacity
            }
            Item {
                id: variantRow
                objectName: "directPriorityRow"
                visible: selector.controller.directPriorityRowShown
                opacity: selector.controlsOpacity
                width: parent.width
                height: 35
                readonly property real half: width / 2
                readonly property bool mirrored: LayoutMirroring.enabled
                // The pill under the chosen variant moves over the motion time.
                Rectangle {
                    objectName: "directPriorityPill"
                    readonly property int slot: selector.controller.directPriorityOn ? 1 : 0
                    x: (variantRow.mirrored ? 1 - slot : slot) * variantRow.half
                    width: variantRow.half
                    height: parent.height
                    radius: AppTheme.radiusMedium
                    color: AppTheme.subOptionPill
                    Behavior on x { NumberAnimation { duration: selector.motionMs; easing.type: Easing.OutCubic } }
                }
                Row {
                    anchors.fill: parent
                    Repeater {
                        model: [
                            { name: "mode:standardRules", on: false, label: L10n.directPrioritySubRuleLabel },
                            { name: "mode:directPriority", on: true, label: L10n.directPriorityLabel }
                        ]
                        delegate: Item {
                            id: variant
                            required property var modelData
                            readonly property bool selected: selector.controller.directPriorityOn === variant.modelData.on
                            objectName: variant.modelData.name
                            property string text: variant.modelData.label
                            width: variantRow.half
                            height: variantRow.height
                            // The chosen variant takes no tap; locked, neither does.
                            enabled: !selector.controller.modeLocked
                            Accessible.role: Accessible.Button
                            Accessible.name: variant.modelData.label
                            Accessible.selectable: true
                            Accessible.selected: variant.selected
                            AccessibleState.disabled: !enabled
                            Accessible.description: enabled ? "" : L10n.controlUnavailable
                            Accessible.onPressAction: if (!variant.selected) selector.controller.setDirectPriority(variant.modelData.on)
                            Row {
                                anchors.centerIn: parent
                                spacing: AppTheme.spacingXs
                                Text {
                                    textFormat: Text.PlainText
                                    id: variantLabel
                                    anchors.verticalCenter: parent.verticalCenter
                                    text: variant.modelData.label
                                    color: variant.selected ? AppTheme.subOptionChosenLabel : AppTheme.textSecondary
                                    Behavior on color { ColorAnimation { duration: selector.motionMs } }
                                    font.pixelSize: AppTheme.fontSmall
                                    font.weight: variant.selected ? Font.Bold : Font.Medium
                                }
                                // Attention dot after the label: Direct Priority would help on this server.
                                Rectangle {
                                    objectName: "directPriorityDot"
                                    visible: variant.modelData.on && selector.controller.directPriorityDotShown
                                    anchors.verticalCenter: parent.verticalCenter
                                    width: 6
                                    height: width
                                    radius: width / 2
                                    color: AppTheme.attentionDot
                                }
                            }
                            MouseArea {
                                anchors.fill: parent
                                enabled: !variant.selected
                                cursorShape: Qt.PointingHandCursor
                                onClicked: selector.controller.setDirectPriority(variant.modelData.on)
                            }
                        }
                    }
                }
            }
            // What the chosen variant does, cross-fading when it changes, with the help sheet
            // behind the information icon.
            Rectangle {
                id: variantFrame
                objectName: "directPriorityDescription"
                visible: selector.controller.directPriorityRowShown
                opacity: selector.controlsOpacity
                width: parent.width
                height: Math.max(ruleDescription.implicitHeight, directDescription.implicitHeight) + 2 * AppTheme.spacingSm
                radius: AppTheme.radiusMedium
                readonly property bool direct: selector.controller.directPriorityOn
                color: direct ? AppTheme.directFrameFill : AppTheme.transparent
                border.color: direct ? AppTheme.directFrameBorder : AppTheme.ruleFrameBorder
                Behavior on color { ColorAnimation { duration: selector.motionMs } }
                Behavior on border.color { ColorAnimation { duration: selector.motionMs } }
                // The shown text, for automation and the accessible name.
                readonly property string text: direct ? L10n.directPrioritySubDpDesc : L10n.directPrioritySubRuleDesc
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                Repeater {
                    model: [
                        { id: "rule", direct: false, text: L10n.directPrioritySubRuleDesc },
                        { id: "direct", direct: true, text: L10n.directPrioritySubDpDesc }
                    ]
                    delegate: Text {
                        textFormat: Text.PlainText
                        required property var modelData
                        objectName: "directPriorityDescription:" + modelData.id
                        // From the frame's start, as the icon stands at its end: both mirror together.
                        anchors.left: parent.left
                        anchors.leftMargin: AppTheme.spacingMd
                        anchors.verticalCenter: parent.verticalCenter
                        width: parent.width - 2 * AppTheme.spacingMd - (helpIcon.visible ? helpIcon.width + AppTheme.spacingXs : 0)
                        text: modelData.text
                        opacity: variantFrame.direct === modelData.direct ? 1 : 0
                        Behavior on opacity { NumberAnimation { duration: selector.motionMs } }
                        Accessible.ignored: true
                        color: AppTheme.textSecondary
                        font.pixelSize: AppTheme.fontCaption
                        wrapMode: Text.Wrap
                        horizontalAlignment: Text.AlignLeft
                    }
                }
                // The heights of both texts, so the frame does not jump as they cross.
                Text {
                    textFormat: Text.PlainText
                    id: ruleDescription
                    visible: false
                    width: parent.width - 2 * AppTheme.spacingMd - (helpIcon.visible ? helpIcon.width + AppTheme.spacingXs : 0)
                    text: L10n.directPrioritySubRuleDesc
                    font.pixelSize: AppTheme.fontCaption
                    wrapMode: Text.Wrap
                }
                Text {
                    textFormat: Text.PlainText
                    id: directDescription
                    visible: false
                    width: ruleDescription.width
                    text: L10n.directPrioritySubDpDesc
                    font.pixelSize: AppTheme.fontCaption
                    wrapMode: Text.Wrap
                }
                ToolButton {
                    id: helpIcon
                    objectName: "directPriorityHelpButton"
                    visible: !selector.controller.modeLocked
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    text: "\u24D8"
                    contentItem: ControlLabel { control: helpIcon; color: helpIcon.visualFocus ? helpIcon.palette.highlight : helpIcon.palette.buttonText }
                    font.pixelSize: AppTheme.fontTitle
                    palette.buttonText: AppTheme.textSecondary
                    // The style's grey box hid the glyph in the dark theme.
                    background: Rectangle {
                        radius: AppTheme.radiusMedium
                        color: helpIcon.hovered ? AppTheme.surfaceVariant : AppTheme.transparent
                    }
                    Accessible.role: Accessible.Button
                    Accessible.name: selector.controller.directPriorityOn ? L10n.directPriorityActiveBadge : L10n.directPrioritySubRuleHelpLabel
                    onClicked: selector.controller.openDirectPriorityHelp()
                }
            }
            // Locked by the remote configuration: why, under the Direct Priority row.
            Row {
                objectName: "modeLockCaption"
                visible: selector.controller.modeLockCaption.length > 0
                width: parent.width
                spacing: AppTheme.spacingXs
                LockGlyph {
                    anchors.verticalCenter: parent.verticalCenter
                }
                Text {
                    textFormat: Text.PlainText
                    width: parent.width - AppTheme.spacingXl
                    text: selector.controller.modeLockCaption
                    color: AppTheme.textSecondary
                    font.pixelSize: AppTheme.fontCaption
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignLeft
                }
            }
        }
    }
    // A change waiting for the one in flight: a thin running line over its notice.
    Rectangle {
        id: queuedTrack
        objectName: "modeQueuedProgress"
        visible: selector.controller.modePending
        opacity: selector.controlsOpacity
        width: parent.width
        height: 2
        clip: true
        color: AppTheme.faintTint(AppTheme.mutedText)
        Rectangle {
            width: parent.width / 3
            height: parent.height
            color: AppTheme.primary
            NumberAnimation on x {
                running: queuedTrack.visible
                loops: Animation.Infinite
                from: -queuedTrack.width / 3
                to: queuedTrack.width
                duration: 1200
            }
        }
    }
    // Not faded with the locked controls: at their opacity this small text reads at 3.3:1 (light)
    // and 4.3:1 (dark), under the 4.5:1 a text needs.
    Text {
        textFormat: Text.PlainText
        objectName: "modeQueued"
        visible: selector.controller.modePending
        width: parent.width
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        text: selector.controller.modeQueuedText
        color: AppTheme.textSecondary
        font.pixelSize: AppTheme.fontCaption
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
