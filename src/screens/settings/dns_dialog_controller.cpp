/*
 * Holds the two resolver texts of the DNS dialog with an error and a revision for each, and
 * derives the option lists, the selected index and the TV hints from them on every read. Setters
 * and closed custom entries change the text and clear its error; validate() fills the errors
 * again. Each change is announced through the one changed() signal, so the view rereads all
 * properties together. DNS2's custom entry takes a detour through an awaited warning, after which
 * the controller may already be gone.
 */
#include "screens/settings/dns_dialog_controller.h"

#include "app/view_context.h"
#include "app_localizations.h"
#include "core/async/spawn.h"
#include "screens/settings/settings_card_support.h"
#include "services/settings/remote_config_service.h"
#include "utils/input_validators.h"

#include <QRegularExpression>

namespace qn {

using settings_cards::texts;

const QStringList& DnsDialogController::dns1Presets() {
    static const QStringList presets{
        QStringLiteral("https://1.0.0.1/dns-query"), QStringLiteral("https://dns.google/dns-query"),
        QStringLiteral("https://dns.quad9.net/dns-query"), QStringLiteral("https://dns.gcore.com/dns-query"),
        QStringLiteral("tls://dns.google"), QStringLiteral("tls://1.1.1.1"), QStringLiteral("1.1.1.1"),
        QStringLiteral("8.8.8.8"), QStringLiteral("9.9.9.9"), QStringLiteral("95.85.95.85")};
    return presets;
}

const QStringList& DnsDialogController::dns2Presets() {
    static const QStringList presets{QStringLiteral("223.5.5.5"), QStringLiteral("223.6.6.6"),
                                     QStringLiteral("114.114.114.114"), QStringLiteral("114.114.115.115"),
                                     QStringLiteral("119.29.29.29"), QStringLiteral("119.28.28.28"),
                                     QStringLiteral("180.76.76.76")};
    return presets;
}

bool DnsDialogController::isIpv4(const QString& text) {
    static const QRegularExpression pattern(
        QStringLiteral(R"(^(25[0-5]|2[0-4]\d|[01]?\d?\d)(\.(25[0-5]|2[0-4]\d|[01]?\d?\d)){3}$)"));
    return pattern.match(text).hasMatch();
}

DnsDialogController::DnsDialogController(QObject* parent) : QObject(parent) {}

void DnsDialogController::setContext(ViewContext* context) {
    _context = context;
    // The locks are read through the context, so a new one has to make the view read them again.
    emit changed();
}

const RemoteConfigService* DnsDialogController::remote() const { return _context ? _context->services().remote : nullptr; }

void DnsDialogController::setDns1(const QString& text) {
    // The same text still goes through while an error is shown, so that entering it again clears
    // the error.
    if (_dns1 == text && _dns1Error.isEmpty()) return;
    _dns1 = text;
    _dns1Error.clear();
    emit changed();
}

void DnsDialogController::setDns2(const QString& text) {
    if (_dns2 == text && _dns2Error.isEmpty()) return;
    _dns2 = text;
    _dns2Error.clear();
    emit changed();
}

namespace {
constexpr QLatin1String kCurrentMark("_current_");

QString selectionValue(const QStringList& presets, const QString& text, const char* custom, bool tv, int revision) {
    const QString trimmed = text.trimmed();
    if (presets.contains(trimmed)) return trimmed;
    const QString value = QString::fromLatin1(custom);
    return tv ? value + kCurrentMark + QString::number(revision) : value;
}

QVariantList optionsOf(const QStringList& presets, const QString& customValue, const QString& customLabel,
                       const QString& selection, const QString& text) {
    QVariantList options;
    // Only a TV selection of non-preset text carries the mark. It puts the typed address at index
    // 0 and moves the presets down by one; elsewhere the custom entry at the end stands for such
    // text.
    if (DnsDialogController::isCurrentMark(selection))
        options.append(QVariantMap{{QStringLiteral("value"), selection}, {QStringLiteral("label"), text.trimmed()}});
    for (const QString& p : presets) options.append(QVariantMap{{QStringLiteral("value"), p}, {QStringLiteral("label"), p}});
    options.append(QVariantMap{{QStringLiteral("value"), customValue}, {QStringLiteral("label"), customLabel}});
    return options;
}

// Gives the position the view selects. With the ten DNS1 presets and a typed address, that is 10
// (the custom entry) without TV and 0 (the marked option) with it.
int indexOf(const QVariantList& options, const QString& value) {
    for (int i = 0; i < options.size(); ++i)
        if (options[i].toMap().value(QStringLiteral("value")).toString() == value) return i;
    return -1;
}

QString tvHintOf(const QStringList& presets, const QString& text, const QString& label) {
    const QString trimmed = text.trimmed();
    // Blank text and presets get no hint; only a typed address is labelled as custom.
    return !trimmed.isEmpty() && !presets.contains(trimmed) ? label : QString();
}
} // namespace

bool DnsDialogController::isCurrentMark(const QString& value) {
    // Compares the start only, since a revision number follows the mark. The plain custom values
    // lack the mark and so do not match, which leaves them free to open the entry.
    return value.startsWith(QString::fromLatin1(kCustomDns1) + kCurrentMark) ||
           value.startsWith(QString::fromLatin1(kCustomDns2) + kCurrentMark);
}

void DnsDialogController::setTv(bool tv) {
    if (_tv == tv) return;
    _tv = tv;
    emit changed();
}

bool DnsDialogController::isCurrentValue(const QString& value) const { return isCurrentMark(value); }

QString DnsDialogController::dns1SelectionValue() const {
    return selectionValue(dns1Presets(), _dns1, kCustomDns1, _tv, _dns1Revision);
}
QString DnsDialogController::dns2SelectionValue() const {
    return selectionValue(dns2Presets(), _dns2, kCustomDns2, _tv, _dns2Revision);
}

QVariantList DnsDialogController::dns1Options() const {
    return optionsOf(dns1Presets(), QString::fromLatin1(kCustomDns1), texts().customDns(), dns1SelectionValue(), _dns1);
}
QVariantList DnsDialogController::dns2Options() const {
    return optionsOf(dns2Presets(), QString::fromLatin1(kCustomDns2), texts().customDns2Ipv4Only(), dns2SelectionValue(), _dns2);
}
int DnsDialogController::dns1Index() const { return indexOf(dns1Options(), dns1SelectionValue()); }
int DnsDialogController::dns2Index() const { return indexOf(dns2Options(), dns2SelectionValue()); }

QString DnsDialogController::dns1TvHint() const { return tvHintOf(dns1Presets(), _dns1, texts().customDns()); }
QString DnsDialogController::dns2TvHint() const { return tvHintOf(dns2Presets(), _dns2, texts().customDns2Ipv4Only()); }

QStringList DnsDialogController::errorSummary() const {
    QStringList lines;
    if (!_dns1Error.isEmpty()) lines.append(QStringLiteral("DNS1: ") + _dns1Error);
    if (!_dns2Error.isEmpty()) lines.append(QStringLiteral("DNS2: ") + _dns2Error);
    return lines;
}

namespace {
// A closed custom entry: a non-blank answer replaces the text and its error; the revision rises
// either way, so the field is shown anew.
void takeAnswer(const QString& answer, QString& text, QString& error, int& revision) {
    const QString trimmed = answer.trimmed();
    if (!trimmed.isEmpty()) {
        text = trimmed;
        error.clear();
    }
    // A blank answer changes no text, so without this step a TV field would keep its old selection
    // value and have no reason to refresh.
    ++revision;
}
} // namespace

void DnsDialogController::customDns1Closed(const QString& answer) {
    takeAnswer(answer, _dns1, _dns1Error, _dns1Revision);
    emit changed();
}

void DnsDialogController::customDns2Closed(const QString& answer) {
    takeAnswer(answer, _dns2, _dns2Error, _dns2Revision);
    emit changed();
}

QVariantMap DnsDialogController::dns1Lock() const {
    return settings_cards::lockMap(settings_cards::lockOf(remote(), QStringLiteral("dns.dns1_default")));
}
QVariantMap DnsDialogController::dns2Lock() const {
    return settings_cards::lockMap(settings_cards::lockOf(remote(), QStringLiteral("dns.dns2_default")));
}

QString DnsDialogController::customDns1Error(const QString& text) const {
    const QString trimmed = text.trimmed();
    // The reason is chosen before the check, so blank text is reported as empty and not as badly
    // formed. An empty result means accepted, which is what validate() tests for.
    const QString fallback = trimmed.isEmpty() ? texts().dnsCannotBeEmpty() : texts().invalidDnsFormat();
    return InputValidators::validateDns(trimmed, fallback).value_or(QString());
}

QString DnsDialogController::customDns2Error(const QString& text) const {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return texts().dnsCannotBeEmpty();
    return isIpv4(trimmed) ? QString() : texts().invalidIpv4Address();
}

void DnsDialogController::requestCustomDns2() { spawn(QStringLiteral("dns_dialog_custom_dns2"), confirmCustomDns2()); }

Task<bool> DnsDialogController::confirmCustomDns2() {
    QPointer<DnsDialogController> self(this);
    const AppLocalizations& t = texts();
    const bool go = co_await settings_cards::showWarning(t.dnsChangeWarningTitle(), t.dnsChangeWarningMessage(),
                                                         t.dnsChangeWarningProceed(), t.cancel());
    // The dialog can be closed while the warning is open, so no member may be touched before this
    // test.
    if (!self) co_return false;
    if (!go) {
        ++_dns2Revision;  // the field shows the unchanged value again
        emit changed();
        co_return false;
    }
    emit customDns2Requested();
    co_return true;
}

bool DnsDialogController::validate() {
    // DNS1 passes the same check as its custom entry, so Save cannot store what the entry refuses.
    _dns1Error = customDns1Error(_dns1);
    _dns2Error = _dns2.isEmpty() ? texts().dnsCannotBeEmpty() : isIpv4(_dns2) ? QString() : texts().invalidDnsFormat();
    emit changed();
    // Both errors are set before this point, so one Save can show a reason under each field.
    return _dns1Error.isEmpty() && _dns2Error.isEmpty();
}

} // namespace qn
