/*
 * Answers the questions package views ask of a product list: what to display, whether a package is
 * usable, and which one to use instead. The activity and traffic checks also filter the
 * alternatives, while the selector check looks only at identities. Nothing is stored here, so the
 * caller carries the last fallback from one selector check to the next.
 */
#include "services/products/package_usage.h"

#include "core/async/spawn.h"
#include "core/log/log.h"
#include "core/telemetry/telemetry.h"

#include <cmath>

namespace qn {

QString formatBytes(qint64 bytes) {
    // Negative counts show as 0MB. Units step by 1024: 1610612736 bytes are 1536 MB, shown as
    // "1.50GB".
    const double mb = double(std::max<qint64>(bytes, 0)) / 1024.0 / 1024.0;
    if (mb >= 1048576.0) return QString::number(mb / 1048576.0, 'f', 2) + QStringLiteral("TB");
    if (mb >= 1024.0) return QString::number(mb / 1024.0, 'f', 2) + QStringLiteral("GB");
    return QString::number(qint64(std::llround(mb))) + QStringLiteral("MB");
}

std::optional<QString> packageExpiry(const UserProductsResponse& product) {
    // The first non-blank date in list order wins, not the earliest one; the product's own date is
    // used only when no package record has one.
    if (product.package)
        for (const auto& p : *product.package)
            if (const QString t = p.nextDueDate.trimmed(); !t.isEmpty()) return t;
    if (product.dueDate)
        if (const QString t = product.dueDate->trimmed(); !t.isEmpty()) return t;
    return std::nullopt;
}

bool isPackageActive(const UserProductsResponse& product) {
    if (!product.package || product.package->isEmpty()) return true;
    bool anyStatus = false;
    for (const auto& p : *product.package) {
        if (isActivePackageStatus(p.status)) return true;
        anyStatus = anyStatus || !p.status.trimmed().isEmpty();
    }
    // Packages that state no status at all count as active, but a single non-blank status that is
    // not active is enough to make the answer false when no other is active.
    return !anyStatus;
}

bool hasRemainingTraffic(const UserProductsResponse& product) {
    // Traffic used up exactly counts as none left: an allowance of 100 with 60 up and 40 down
    // gives 0, so false.
    return product.transferEnable - product.u - product.d > 0;
}

std::optional<UserProductsResponse> findBestAlternativePackage(const QList<UserProductsResponse>& products,
                                                               const UserProductsResponse* currentProduct) {
    const std::optional<QString> current = currentProduct ? currentProduct->tryGetUuid() : std::nullopt;
    const UserProductsResponse* firstAny = nullptr;
    for (const auto& p : products) {
        // Comparing addresses excludes the current record even when it has no uuid; the uuid test
        // below catches an equal copy of it.
        if (&p == currentProduct) continue;
        const auto id = p.tryGetUuid();
        if (!id || id->isEmpty() || (current && *id == *current)) continue;
        if (!isPackageActive(p) || !hasRemainingTraffic(p)) continue;
        const bool hasNodes = (p.classic && !p.classic->isEmpty()) || (p.newSystem && !p.newSystem->isEmpty());
        if (hasNodes) return p;
        // A usable package without nodes is only remembered, since a later one with nodes is
        // preferred; list order decides within each group.
        if (!firstAny) firstAny = &p;
    }
    if (firstAny) return *firstAny;
    return std::nullopt;
}

ProductDropdownValidationResult ProductDropdownUtils::validateUuid(const std::optional<QString>& lastFallback,
                                                                   const QList<UserProductsResponse>& products,
                                                                   const QString& requestedUuid,
                                                                   Telemetry* telemetry) {
    // A product without an identity cannot be selected; it is passed over rather than breaking
    // the selector.
    const UserProductsResponse* first = nullptr;
    QString firstId;
    QStringList available;
    for (const auto& p : products) {
        const auto id = p.tryGetUuid();
        if (!id) continue;
        // An empty fallbackProduct tells the caller that the requested uuid stands.
        if (*id == requestedUuid) return {requestedUuid, std::nullopt};
        if (!first) {
            first = &p;
            firstId = *id;
        }
        available << redactedTag(*id);
    }
    if (!first) return {};
    // When the caller passes back the fallback it was last given, repeated checks stay quiet; the
    // fallback itself is still returned below.
    if (firstId != lastFallback) {
        // Package uuids are proxy credentials: only short tags reach the log and the report.
        log::warn(QStringLiteral("⚠️ Product UUID mismatch (QUORBIXNET-1W): current=") + redactedTag(requestedUuid) +
                  QStringLiteral(" not in available=[") + available.join(QStringLiteral(", ")) + QLatin1Char(']'));
        if (telemetry && telemetry->isInitialized()) {
            const Json attributes{{"issue_id", "QUORBIXNET-1W"},
                                  {"component", "base_grouped_server_list"},
                                  {"requested_uuid", redactedTag(requestedUuid).toStdString()},
                                  {"available_count", products.size()},
                                  {"fallback_uuid", redactedTag(firstId).toStdString()}};
            // The report runs on its own, so this synchronous function returns the fallback
            // without waiting for it.
            spawn(QStringLiteral("ProductDropdownUtils.validateUuid"),
                  telemetry->log(QStringLiteral("Product UUID fallback applied"), TelemetryLevel::warning, attributes));
        }
    }
    return {firstId, *first};
}

} // namespace qn
