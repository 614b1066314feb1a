import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import QuorbixNet

// The one drop-down of the application: a rounded field in the theme's colours with a chevron, its
// menu on the card colour. Every screen uses it, so that two drop-downs on one page look alike.
ComboBox {
    id: control
    // Settings pages set their scaled body size.
    property real textSize: AppTheme.fontBody
    // Shown while nothing is chosen.
    property string hint: ""

    implicitHeight: AppTheme.controlHeight
    // As wide as its longest choice (or the hint), whichever is chosen.
    implicitWidth: Math.ceil(widestChoice) + leftPadding + rightPadding + indicatorGlyph.width + AppTheme.spacingSm
    readonly property real widestChoice: {
        void control.model  // new labels (another language) at the same count
        let widest = hint.length > 0 ? metrics.advanceWidth(hint) : 0
        for (let i = 0; i < count; ++i) widest = Math.max(widest, metrics.advanceWidth(textAt(i)))
        return widest
    }
    FontMetrics {
        id: metrics
        font.pixelSize: control.textSize
        font.weight: Font.Medium
    }
    font.pixelSize: control.textSize
    displayText: currentIndex >= 0 ? currentText : hint
    hoverEnabled: true
    leftPadding: AppTheme.spacingMd
    rightPadding: AppTheme.spacingMd

    contentItem: Text {
        textFormat: Text.PlainText
        // The chevron's room at the end, on the side the layout direction gives.
        leftPadding: control.mirrored ? indicatorGlyph.width + AppTheme.spacingSm : 0
        rightPadding: control.mirrored ? 0 : indicatorGlyph.width + AppTheme.spacingSm
        text: control.displayText
        color: control.currentIndex >= 0 ? AppTheme.textPrimary : AppTheme.textSecondary
        font.pixelSize: control.textSize
        font.weight: Font.Medium
        verticalAlignment: Text.AlignVCenter
        horizontalAlignment: Text.AlignLeft
        elide: Text.ElideRight
    }
    indicator: Text {
        textFormat: Text.PlainText
        id: indicatorGlyph
        x: control.mirrored ? AppTheme.spacingMd : control.width - width - AppTheme.spacingMd
        anchors.verticalCenter: parent.verticalCenter
        text: "\u25BE"
        color: AppTheme.textSecondary
        font.pixelSize: control.textSize * AppTheme.fontTitle / AppTheme.fontBody
    }
    background: Rectangle {
        radius: AppTheme.radiusMedium
        color: control.hovered || control.down ? AppTheme.faintTint(AppTheme.accent) : AppTheme.surfaceVariant
        border.width: control.activeFocus ? 2 : 1
        border.color: control.activeFocus ? AppTheme.accent : AppTheme.divider
    }
    delegate: ItemDelegate {
        id: entry
        required property var modelData
        required property int index
        width: ListView.view ? ListView.view.width : control.width
        height: AppTheme.controlHeight
        highlighted: control.highlightedIndex === index
        hoverEnabled: control.hoverEnabled
        contentItem: Text {
            textFormat: Text.PlainText
            // Lists of strings, or of records whose `textRole` member is the label.
            text: control.textRole && entry.modelData ? entry.modelData[control.textRole] : entry.modelData
            color: AppTheme.textPrimary
            font.pixelSize: control.textSize
            font.weight: control.currentIndex === entry.index ? Font.DemiBold : Font.Normal
            verticalAlignment: Text.AlignVCenter
            horizontalAlignment: Text.AlignLeft
            elide: Text.ElideRight
        }
        background: Rectangle {
            color: entry.highlighted ? AppTheme.faintTint(AppTheme.accent) : AppTheme.transparent
        }
    }
    popup: T.Popup {
        y: control.height + AppTheme.spacingXxs
        width: control.width
        height: Math.min(contentItem.implicitHeight + topPadding + bottomPadding,
                         control.Window.height - topMargin - bottomMargin)
        topMargin: AppTheme.spacingSm
        bottomMargin: AppTheme.spacingSm
        padding: AppTheme.spacingXxs
        contentItem: ListView {
            clip: true
            implicitHeight: contentHeight
            model: control.delegateModel
            currentIndex: control.highlightedIndex
            highlightMoveDuration: 0
            T.ScrollIndicator.vertical: ScrollIndicator {}
        }
        background: Rectangle {
            radius: AppTheme.radiusMedium
            color: AppTheme.cardColor
            border.width: 1
            border.color: AppTheme.divider
        }
    }
}
