#pragma once
// One API origin as the service publishes it, and the answer of the origin list.
#include "core/json/json.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

namespace qn {

struct ApiPath {
    qint64 id = 0;
    QString path;  // scheme "://" host[:port], no trailing slash
    bool enabled = false;
    qint64 priority = 0;
    qint64 failureCount = 0;
    std::optional<QDateTime> lastFailure;
    std::optional<QDateTime> lastSuccess;
    qint64 responseTime = 0;
    std::optional<QString> status;
    std::optional<QDateTime> createdAt;
    std::optional<QDateTime> updatedAt;

    // Throws std::invalid_argument when the record is malformed (path not text, status of
    // another type).
    static ApiPath fromJson(const Json& json);
    Json toJson() const;

    bool operator==(const ApiPath&) const = default;
};

struct ApiPathResponse {
    bool success = false;
    std::optional<QString> message;
    QList<ApiPath> paths;

    static ApiPathResponse fromJson(const Json& json);  // throws std::invalid_argument
    Json toJson() const;
};

// True for an origin that requests may be sent to: https, a host, no user information, no path,
// query or fragment.
bool isUsableApiOrigin(const QString& origin);

} // namespace qn
