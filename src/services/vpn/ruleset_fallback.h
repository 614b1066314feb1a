#pragma once
// The rule-set fallback policy of a connect: which start failures are remote rule-set download
// failures, how they are classified, and when the next attempt may switch the download detour to
// the proxy or use the rule sets shipped with the application.
#include "services/vpn/ruleset_state_publisher.h"

#include <QString>
#include <QStringList>
#include <exception>
#include <optional>

namespace qn {

class SavedSettings;
enum class DirectPriorityConfigFailureReason;

namespace RuleSetFallback {
// The sixteen codes a record may carry; anything else becomes "unknownSanitized".
QString sanitize(const std::optional<QString>& code);
// "directPriority" and the reason's name, capitalised.
QString forDirectPriorityReason(DirectPriorityConfigFailureReason reason);
// The code of a failed document generation: the Direct Priority reason's, else "configGenerationFailed".
QString generationFailureCode(std::exception_ptr error);
bool looksLikeRuleSetDownloadFailure(const QString& errorText);
QString classifyRuleSetFailure(const QString& errorText);
// The classified code when the text looks like a download failure, else "unknownSanitized".
QString ruleSetFailureCodeFor(const QString& errorText);
TerminalOutcome terminalOutcomeForConnectError(std::exception_ptr error);
QString errorText(std::exception_ptr error);
std::optional<QString> alternateRuleSetDownloadDetour(const QString& detour);
bool needsRemoteDownload(const SavedSettings& settings);
RuleSetMode candidateModeFor(const SavedSettings& settings);
const QStringList& shippedTags();
const QStringList& defaultTags();
bool canFallBackToBundledRuleSets(const SavedSettings& settings, const QStringList& defaultSet = defaultTags());
// Copies through the JSON form, so the caller's settings never change.
SavedSettings copySettingsWithRuleSetDetour(const SavedSettings& settings);
SavedSettings copySettingsForBundledFallback(const SavedSettings& settings);
// A retryable start failure: TLS handshake, connect/send/receive time-out, reset, refused,
// unreachable network or host, no network interface, a TUN device that already exists.
bool isRetryableError(const QString& errorText);
} // namespace RuleSetFallback

} // namespace qn
