/*
 * Turns a typed notice into a string or a filled dialog request, without showing anything or
 * keeping state. Each public function resolves its catalogue through catalogueOr(): the caller's,
 * or an English one owned by a local holder that lasts until the function returns. vpnNoticeText()
 * picks the wording by kind and leaves the two kinds with several parts to splitTunnelText() and
 * systemProxyText(). Some kinds carry their own words, which pass through untranslated.
 */
#include "app/notice_texts.h"

#include "app_localizations.h"

#include <memory>

namespace qn {

namespace {

// The catalogue to word with: the given one, else English (kept alive by the holder).
const AppLocalizations& catalogueOr(const AppLocalizations* l10n, std::unique_ptr<AppLocalizations>& holder) {
    if (l10n) return *l10n;
    // The reference points into what the holder owns, so a caller must keep the holder alive while
    // it reads texts.
    holder = lookupAppLocalizations(QStringView(u"en"));
    return *holder;
}

// Builds up to three parts. Text T, details D and apps a, b give T, a line with D, an empty line,
// then "Affected apps: a, b". Without apps the newline after D is left at the end, and trimmed()
// removes it. The words added here are fixed English, not from the catalogue.
QString splitTunnelText(const VpnNotice& notice) {
    QString text = notice.text.isEmpty() ? QStringLiteral("App split tunneling issue detected") : notice.text;
    if (!notice.details.isEmpty()) text += "\n" + notice.details + "\n";
    if (!notice.apps.isEmpty()) text += "\nAffected apps: " + notice.apps.join(", ");
    return text.trimmed();
}

// The desktop's proxy left to the person: why, and the address to enter by hand. A notice from a
// native side that names no reason keeps its own words.
QString systemProxyText(const VpnNotice& notice, const AppLocalizations& l) {
    const QString port = QString::number(notice.proxyPort);
    if (notice.proxyReason == QLatin1String("unsupportedDesktop")) {
        return notice.proxyDesktop.isEmpty() ? l.systemProxyUnnamedDesktop(port) : l.systemProxyUnsupportedDesktop(notice.proxyDesktop, port);
    }
    // Without a tool name the sentence naming it cannot be formed, so toolMissing falls through to
    // the general notSet text.
    if (notice.proxyReason == QLatin1String("toolMissing") && !notice.proxyTool.isEmpty()) return l.systemProxyToolMissing(notice.proxyTool, port);
    if (notice.proxyReason == QLatin1String("toolMissing") || notice.proxyReason == QLatin1String("notSet")) return l.systemProxyNotSet(port);
    return notice.text;
}

} // namespace

QString vpnNoticeText(const VpnNotice& notice, const AppLocalizations* l10n) {
    std::unique_ptr<AppLocalizations> english;
    const AppLocalizations& l = catalogueOr(l10n, english);
    using K = VpnNotice::Kind;
    switch (notice.kind) {
    case K::stopFailed: return l.unableToDisconnectVPN();
    case K::connectionIssue: return l.vpnConnectionIssueDetected(notice.text);
    case K::coreMessage: return notice.text;
    case K::connectionFailed: return l.vpnErrorConnectionFailed();
    case K::previousStopSettling: return l.vpnErrorStartRefusedStopSettling();
    case K::ipv6OnlyUnderlay: return l.vpnErrorIpv6OnlyUnderlay();
    case K::stageError: return notice.text;
    case K::splitTunnelIssue: return splitTunnelText(notice);
    case K::previousServerUnavailable: return l.previousServerUnavailableAutoSelect();
    case K::bundledRuleSetsInUse: return l.bundledRuleSetsInUse();
    case K::systemProxyNotSet: return systemProxyText(notice, l);
    }
    // Reached for a kind outside the cases above. The switch has no default, so compilers can warn
    // when a new kind is left out.
    return notice.text;
}

PremiumDialogRequest proxyManualConfigDialog(int port, const AppLocalizations* l10n) {
    std::unique_ptr<AppLocalizations> english;
    const AppLocalizations& l = catalogueOr(l10n, english);
    const QString address = QString("127.0.0.1:%1").arg(port);
    PremiumDialogRequest request;
    request.title = l.proxyManualConfigTitle();
    request.message = l.proxyManualConfigExplanation() + "\n\n" + l.proxyAddressLabel() + ": " + address + "\n\n" + l.proxyManualConfigTip();
    // The window shows the address selectable, in monospace, with a Copy button.
    request.content = QStringLiteral("components/dialogs/ProxyManualConfigContent.qml");
    // The same texts as in the message, split into named fields, so that the component can lay out
    // the address apart from the prose.
    request.contentData = {{QStringLiteral("explanation"), l.proxyManualConfigExplanation()},
                           {QStringLiteral("label"), l.proxyAddressLabel()},
                           {QStringLiteral("address"), address},
                           {QStringLiteral("copy"), l.copy()},
                           {QStringLiteral("tip"), l.proxyManualConfigTip()}};
    request.icon = QStringLiteral("i");
    request.type = PremiumDialogType::info;
    request.maxWidth = 400;
    PremiumDialogAction gotIt;
    gotIt.label = l.gotIt();
    gotIt.isPrimary = true;
    request.actions = {gotIt};
    return request;
}

PremiumDialogRequest clockSkewDialog(const AppLocalizations* l10n) {
    std::unique_ptr<AppLocalizations> english;
    const AppLocalizations& l = catalogueOr(l10n, english);
    PremiumDialogRequest request;
    request.type = PremiumDialogType::warning;
    request.title = l.clockSkewDialogTitle();
    request.message = l.clockSkewDialogMessage();
    // The Linux desktop cannot open its date and time settings for the user: one action only.
    request.actions.append(PremiumDialogAction{l.dismiss(), false, false, true, 0});
    return request;
}

QString clockSkewLineText(const AppLocalizations* l10n) {
    std::unique_ptr<AppLocalizations> english;
    // The returned string is built before the holder is destroyed, so the English fallback need
    // not live longer.
    return catalogueOr(l10n, english).clockSkewWarning();
}

} // namespace qn
