#pragma once
// How the services' typed notices read, in one catalogue's language. The presenter picks the
// language and where a notice goes; these only word it.
#include "services/ui/dialog_service.h"
#include "services/vpn/vpn_notices.h"

namespace qn {

class AppLocalizations;

// Null catalogue: the English texts.
QString vpnNoticeText(const VpnNotice& notice, const AppLocalizations* l10n);
PremiumDialogRequest proxyManualConfigDialog(int port, const AppLocalizations* l10n);
// The wrong-clock warning, and its short form for the message line.
PremiumDialogRequest clockSkewDialog(const AppLocalizations* l10n);
QString clockSkewLineText(const AppLocalizations* l10n);

} // namespace qn
