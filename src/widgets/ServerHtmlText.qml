import QtQuick
import QuorbixNet

// Server HTML, already reduced to restricted rich text; a tapped link goes to `linkTapped`, which
// opens only web addresses. Whatever markup reaches it, nothing is loaded to show it: no file, no
// network, no inline image beyond a small one.
Text {
    id: richText
    // The restricted rich text to show; links take the theme's accent.
    property string html: ""
    signal linkTapped(string link)
    text: "<style>a { color: " + AppTheme.accent + "; }</style>" + ViewContext.richTextWithoutLoads(richText.html)
    width: parent ? parent.width : implicitWidth
    textFormat: Text.RichText
    wrapMode: Text.Wrap
    color: AppTheme.textPrimary
    linkColor: AppTheme.accent
    font.pixelSize: AppTheme.fontBody
    horizontalAlignment: Text.AlignLeft
    onLinkActivated: (link) => linkTapped(link)
    HoverHandler {
        cursorShape: parent.hoveredLink.length > 0 ? Qt.PointingHandCursor : Qt.ArrowCursor
    }
}
