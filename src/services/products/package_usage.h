#pragma once
// Small pure routines the package views use: usage text, expiry, activity, the package to
// offer when the current one is used up, and keeping a package selector on a product that exists.
#include "models/products/product_models.h"

#include <QList>
#include <optional>

namespace qn {

class Telemetry;

QString formatBytes(qint64 bytes);
std::optional<QString> packageExpiry(const UserProductsResponse& product);
bool isPackageActive(const UserProductsResponse& product);
bool hasRemainingTraffic(const UserProductsResponse& product);
// The package to offer instead of the current one (the current record is passed by pointer so the
// very same record can be told apart from an equal copy).
std::optional<UserProductsResponse> findBestAlternativePackage(const QList<UserProductsResponse>& products,
                                                               const UserProductsResponse* currentProduct);

struct ProductDropdownValidationResult {
    std::optional<QString> uuid;
    std::optional<UserProductsResponse> fallbackProduct;
};

namespace ProductDropdownUtils {
// Products without an identity are passed over; telemetry may be null (crash reporter not set up).
ProductDropdownValidationResult validateUuid(const std::optional<QString>& lastFallback,
                                             const QList<UserProductsResponse>& products,
                                             const QString& requestedUuid, Telemetry* telemetry);
} // namespace ProductDropdownUtils

} // namespace qn
