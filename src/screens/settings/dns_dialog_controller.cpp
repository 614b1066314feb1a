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
    emit changed();
}

const RemoteConfigService* DnsDialogController::remote() const { return _context ? _context->services().remote : nullptr; }

void DnsDialogController::setDns1(const QString& text) {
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
QVariantList optionsOf(const QStringList& presets, const QString& customValue, const QString& customLabel) {
    QVariantList options;
    for (const QString& p : presets) options.append(QVariantMap{{QStringLiteral("value"), p}, {QStringLiteral("label"), p}});
    options.append(QVariantMap{{QStringLiteral("value"), customValue}, {QStringLiteral("label"), customLabel}});
    return options;
}
int indexOf(const QStringList& presets, const QString& text) {
    const int at = int(presets.indexOf(text.trimmed()));
    return at >= 0 ? at : int(presets.size());  // the custom entry while a typed address is set
}
} // namespace

QVariantList DnsDialogController::dns1Options() const {
    return optionsOf(dns1Presets(), QString::fromLatin1(kCustomDns1), texts().customDns());
}
QVariantList DnsDialogController::dns2Options() const {
    return optionsOf(dns2Presets(), QString::fromLatin1(kCustomDns2), texts().customDns2Ipv4Only());
}
int DnsDialogController::dns1Index() const { return indexOf(dns1Presets(), _dns1); }
int DnsDialogController::dns2Index() const { return indexOf(dns2Presets(), _dns2); }

QVariantMap DnsDialogController::dns1Lock() const {
    return settings_cards::lockMap(settings_cards::lockOf(remote(), QStringLiteral("dns.dns1_default")));
}
QVariantMap DnsDialogController::dns2Lock() const {
    return settings_cards::lockMap(settings_cards::lockOf(remote(), QStringLiteral("dns.dns2_default")));
}

QString DnsDialogController::customDns1Error(const QString& text) const {
    const QString trimmed = text.trimmed();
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
    if (!self) co_return false;
    if (!go) {
        emit changed();  // the field shows the unchanged value again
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
    return _dns1Error.isEmpty() && _dns2Error.isEmpty();
}

} // namespace qn
