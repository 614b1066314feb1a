#include "models/api_path.h"

#include "core/log/log.h"

#include <QUrl>
#include <cmath>
#include <stdexcept>

namespace qn {

namespace {

qint64 parseIntTolerant(const Json& v) {
    if (v.is_null()) return 0;
    if (v.is_number()) return jsonInteger(v, true).value_or(0);
    QString text = v.is_string() ? toQString(v.get<std::string>()) : toQString(v.dump());
    text = text.trimmed();
    bool ok = false;
    qint64 n = 0;
    QString digits = text;
    bool negative = false;
    if (digits.startsWith(QLatin1Char('-')) || digits.startsWith(QLatin1Char('+'))) {
        negative = digits.startsWith(QLatin1Char('-'));
        digits = digits.mid(1);
    }
    if (digits.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) n = digits.mid(2).toLongLong(&ok, 16);
    else if (!digits.isEmpty() && digits.front().isDigit()) n = digits.toLongLong(&ok, 10);
    if (!ok) return 0;
    return negative ? -n : n;
}

bool parseBoolTolerant(const Json& v) {
    if (v.is_null()) return false;
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number()) return v.get<double>() != 0;
    const QString text = (v.is_string() ? toQString(v.get<std::string>()) : toQString(v.dump())).trimmed().toLower();
    return text == QLatin1String("1") || text == QLatin1String("true");
}

const Json& member(const Json& obj, const char* key) {
    static const Json null;
    auto it = obj.find(key);
    return it == obj.end() ? null : *it;
}

bool readEnabled(const Json& v) {
    if (v.is_null()) return false;
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number_integer()) return v.get<qint64>() == 1;
    if (v.is_string()) {
        const QString s = toQString(v.get<std::string>());
        return s == QLatin1String("1") || s.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
    }
    return false;
}

std::optional<QDateTime> readDate(const Json& v) {
    if (!v.is_string()) return std::nullopt;
    const QString text = toQString(v.get<std::string>());
    if (text.isEmpty()) return std::nullopt;
    QString iso = text;
    if (iso.size() > 10 && iso[10] == QLatin1Char(' ')) iso[10] = QLatin1Char('T');
    QDateTime parsed = QDateTime::fromString(iso, Qt::ISODateWithMs);
    if (!parsed.isValid()) parsed = QDateTime::fromString(iso, Qt::ISODate);
    if (!parsed.isValid()) {
        log::warn(QStringLiteral("Error parsing DateTime: invalid date format"));
        return std::nullopt;
    }
    return parsed;
}

Json writeDate(const std::optional<QDateTime>& d) {
    if (!d) return nullptr;
    return toStd(d->toString(Qt::ISODateWithMs));
}

} // namespace

ApiPath ApiPath::fromJson(const Json& json) {
    if (!json.is_object()) throw std::invalid_argument("ApiPath: not an object");
    ApiPath p;
    p.id = parseIntTolerant(member(json, "id"));
    const Json& path = member(json, "path");
    if (!path.is_string()) throw std::invalid_argument("ApiPath: path is not text");
    p.path = toQString(path.get<std::string>());
    p.enabled = readEnabled(member(json, "enabled"));
    p.priority = parseIntTolerant(member(json, "priority"));
    p.failureCount = parseIntTolerant(member(json, "failure_count"));
    p.lastFailure = readDate(member(json, "last_failure"));
    p.lastSuccess = readDate(member(json, "last_success"));
    p.responseTime = parseIntTolerant(member(json, "response_time"));
    const Json& status = member(json, "status");
    if (status.is_string()) p.status = toQString(status.get<std::string>());
    else if (!status.is_null()) throw std::invalid_argument("ApiPath: status is not text");
    p.createdAt = readDate(member(json, "created_at"));
    p.updatedAt = readDate(member(json, "updated_at"));
    return p;
}

Json ApiPath::toJson() const {
    return Json{{"id", id},
                {"path", toStd(path)},
                {"enabled", enabled},
                {"priority", priority},
                {"failure_count", failureCount},
                {"last_failure", writeDate(lastFailure)},
                {"last_success", writeDate(lastSuccess)},
                {"response_time", responseTime},
                {"status", status ? Json(toStd(*status)) : Json(nullptr)},
                {"created_at", writeDate(createdAt)},
                {"updated_at", writeDate(updatedAt)}};
}

ApiPathResponse ApiPathResponse::fromJson(const Json& json) {
    if (!json.is_object()) throw std::invalid_argument("ApiPathResponse: not an object");
    ApiPathResponse r;
    r.success = parseBoolTolerant(member(json, "success"));
    const Json& message = member(json, "message");
    if (message.is_string()) r.message = toQString(message.get<std::string>());
    else if (!message.is_null()) throw std::invalid_argument("ApiPathResponse: message is not text");
    const Json& paths = member(json, "paths");
    if (!paths.is_null()) {
        if (!paths.is_array()) throw std::invalid_argument("ApiPathResponse: paths is not a list");
        for (const Json& e : paths) {
            if (!e.is_object()) throw std::invalid_argument("ApiPathResponse: entry is not an object");
            r.paths.append(ApiPath::fromJson(e));
        }
    }
    return r;
}

Json ApiPathResponse::toJson() const {
    Json list = Json::array();
    for (const auto& p : paths) list.push_back(p.toJson());
    return Json{{"success", success}, {"message", message ? Json(toStd(*message)) : Json(nullptr)}, {"paths", list}};
}

bool isUsableApiOrigin(const QString& origin) {
    const QUrl url(origin, QUrl::StrictMode);
    if (!url.isValid()) return false;
    if (url.scheme() != QLatin1String("https")) return false;
    if (url.host().isEmpty()) return false;
    if (!url.userInfo().isEmpty() || origin.contains(QLatin1Char('@'))) return false;
    if (!url.path().isEmpty() || url.hasQuery() || url.hasFragment()) return false;
    // The text itself must be the bare origin requests are appended to.
    return !origin.endsWith(QLatin1Char('/'));
}

} // namespace qn
