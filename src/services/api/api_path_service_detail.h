#pragma once
// Stateless pieces of the API origin service: reading the published origin list, naming and
// masking the host of an origin, and classifying a failure for the failure-reason record.
#include "models/api_path.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <exception>
#include <optional>

namespace qn::api_path_detail {

// (reason, list) of an "api_paths.php" body.
QPair<std::optional<QString>, std::optional<QList<ApiPath>>> parsePathResponse(const QByteArray& body);
// The host of an origin: no scheme, user, port or path.
QString hostFromPath(const QString& origin);
// "api.***.test", "exa***.test", "loc***": enough to tell hosts apart in a report.
QString maskHost(const QString& host);
// The recorded reason of a failed request ("dns", "tls", "timeout-connect", "http 503", ...).
QString classifyFailure(std::exception_ptr error);
QString classifyMessage(const QString& message);
// A failure that another origin might not have (network, TLS, a 5xx answer).
bool isNetworkError(std::exception_ptr error);
// The class a recorded reason counts under when the dominant failure is reported.
QString terminalClassOf(const QString& reason);

// Each host's last failure, oldest first, at most 16 hosts. The sequence numbers tell a later
// reading which hosts failed again since a snapshot.
struct FailureReasons {
    QList<QPair<QString, QString>> last;  // host, reason
    QHash<QString, qint64> seq;
    qint64 counter = 0;
};
// Records the reason for the origin's host; "ok" forgets the host.
void recordFailureReason(FailureReasons& record, const QString& origin, const QString& reason);

} // namespace qn::api_path_detail
