// Announcement requests of the account API client: the list endpoint with a fall-back to the
// latest-announcement endpoint, and every payload shape flattened into one list.
#include "core/async/spawn.h"
#include "core/memory/heap_release.h"
#include "services/account/announcement_bounds.h"
#include "core/http/http_transport.h"
#include "core/log/log.h"
#include "exceptions/plain_exception.h"
#include "exceptions/storage_errors.h"
#include "services/account/whmcs_service.h"
#include "services/account/whmcs_service_internal.h"
#include "services/api/api_path_service.h"

#include <QSet>

namespace qn {

using namespace whmcs_detail;

namespace {

struct Answer {
    int status = 0;
    Json body;
};

Task<Answer> announcementGet(AccountApiContext ctx, QString origin, QString file, std::optional<QString> language) {
    HttpRequest request;
    QString url = WHMCSService::endpointUrl(origin, file);
    if (language) url += QStringLiteral("?lang=") + *language;
    request.url = QUrl(url);
    request.setHeader("Accept", "application/json");
    request.validateStatus = [](int) { return true; };
    request.maxBodyBytes = announcement_bounds::kMaxAnswerBytes;
    const qint64 startedAt = clockOf(ctx).epochMs();
    const HttpResponse response = co_await ctx.http->send(std::move(request));
    recordClockSkew(ctx, startedAt, response);
    co_return Answer{response.status, WHMCSService::answerBody(response)};
}

Task<Answer> runAnnouncementGet(AccountApiContext ctx, QString file, std::optional<QString> language) {
    std::function<Task<Answer>(QString)> attempt = [ctx, file, language](QString origin) {
        return announcementGet(ctx, std::move(origin), file, language);
    };
    Answer answer = co_await ctx.apiPath->runWithApiPath<Answer>(std::move(attempt));
    co_return answer;
}

bool containsFolded(const QString& text, const char* fragment) {
    return text.contains(QLatin1String(fragment), Qt::CaseInsensitive);
}

bool shouldFallbackToSingleAnnouncement(const Answer& answer) {
    if (answer.status == 404) return true;
    if (answer.body.is_string()) return containsFolded(toQString(answer.body.get<std::string>()), "file not found");
    if (answer.body.is_object()) {
        const auto success = answer.body.find("success");
        const auto message = readString(answer.body, "message");
        return success != answer.body.end() && success->is_boolean() && !success->get<bool>() && message &&
               containsFolded(*message, "not found");
    }
    return false;
}

class Collector {
public:
    explicit Collector(std::optional<QString> language) : _language(std::move(language)) {}

    void add(const Json& candidate, const std::optional<QString>& fallback) {
        if (!candidate.is_object()) return;
        Json copy = candidate;
        QString language;
        if (auto it = copy.find("language"); it != copy.end() && !it->is_null()) {
            if (!it->is_string()) throw FormatError(QStringLiteral("Announcement language is not a text"));
            language = toQString(it->get_ref<const std::string&>()).trimmed();
        }
        if (language.isEmpty()) language = fallback.value_or(QString());
        if (language.isEmpty()) language = _language.value_or(QString());
        if (language.isEmpty()) language = QStringLiteral("default");
        copy["language"] = toStd(language);
        const auto id = copy.contains("id") ? jsonText(copy["id"]) : std::nullopt;
        const QString key = id ? *id + QLatin1Char('_') + language : QStringLiteral("\x01unkeyed_%1").arg(++_unkeyed);
        if (_seen.contains(key)) return;
        if (_items.size() >= std::size_t(announcement_bounds::kMaxAnnouncements))
            throw FormatError(QStringLiteral("More than %1 announcements in one answer").arg(announcement_bounds::kMaxAnnouncements));
        _seen.insert(key);
        _items.push_back(std::move(copy));
    }

    // A map of language code to announcement, each entry's key standing in for a missing language.
    void addByLanguage(const Json& map) {
        for (auto it = map.begin(); it != map.end(); ++it) add(it.value(), toQString(it.key()));
    }

    Json items() const { return _items; }

private:
    std::optional<QString> _language;
    QSet<QString> _seen;
    Json _items = Json::array();
    int _unkeyed = 0;
};

Json normalizeAnnouncementsPayload(const Json& payload, const std::optional<QString>& language) {
    Json map;
    if (payload.is_string()) {
        auto decoded = parseJson(QByteArray::fromStdString(payload.get<std::string>()));
        if (!decoded || !decoded->is_object()) throw FormatError(QStringLiteral("Announcements payload is not a JSON object"));
        map = std::move(*decoded);
    } else if (payload.is_object()) {
        map = payload;
    } else {
        throw FormatError(QStringLiteral("Unexpected announcements payload type: ") + QString::fromLatin1(payload.type_name()));
    }
    Collector collector(language);
    if (auto data = map.find("data"); data != map.end()) {
        if (data->is_object() && data->contains("id")) collector.add(*data, language);
        else if (data->is_object()) collector.addByLanguage(*data);
        else if (data->is_array()) {
            for (const Json& e : *data) collector.add(e, language);
        }
    }
    if (auto list = map.find("announcements"); list != map.end()) {
        if (list->is_array()) {
            for (const Json& e : *list) collector.add(e, language);
        } else if (list->is_object()) {
            collector.addByLanguage(*list);
        }
    }
    map["announcements"] = collector.items();
    map.erase("data");
    return map;
}

Task<AnnouncementsList> fetchViaListEndpoint(AccountApiContext ctx, std::optional<QString> language) {
    const Answer answer = co_await runAnnouncementGet(ctx, QStringLiteral("announcements.php"), language);
    if (shouldFallbackToSingleAnnouncement(answer))
        throw PlainException(QStringLiteral("Announcements list endpoint unavailable (status: %1).").arg(answer.status));
    const AnnouncementsList list = AnnouncementsList::fromJson(normalizeAnnouncementsPayload(answer.body, language));
    const auto map = WHMCSService::_asJsonMap(answer.body);
    co_return list.withProjectionDigest(
        map && map->contains("projectionDigest") ? WHMCSService::_asDigestString((*map)["projectionDigest"]) : std::nullopt);
}

Task<MultilingualAnnouncement> latestAnnouncement(AccountApiContext ctx, std::optional<QString> language) {
    const Answer answer = co_await runAnnouncementGet(ctx, QStringLiteral("announcement.php"), language);
    Json body = answer.body;
    if (body.is_string()) {
        auto decoded = parseJson(QByteArray::fromStdString(body.get<std::string>()));
        if (!decoded) throw FormatError(QStringLiteral("Announcement answer is not JSON"));
        body = std::move(*decoded);
    }
    if (!body.is_object()) throw FormatError(QStringLiteral("Announcement answer is not a JSON object"));
    if (auto data = body.find("data"); data != body.end() && data->is_object() && data->contains("id")) {
        QString key = readString(*data, "language").value_or(QString());
        if (key.isEmpty()) key = language.value_or(QString());
        if (key.isEmpty()) key = QStringLiteral("default");
        Json one = Json::object();
        one[toStd(key)] = *data;
        body["data"] = one;
    }
    co_return MultilingualAnnouncement::fromJson(body);
}

Task<MultilingualAnnouncement> getLatestAnnouncement(AccountApiContext ctx, std::optional<QString> language) {
    std::exception_ptr failure;
    try {
        MultilingualAnnouncement latest = co_await latestAnnouncement(ctx, language);
        co_return latest;
    } catch (...) {
        failure = std::current_exception();
    }
    throw PlainException(QStringLiteral("Failed to get announcement: ") + describeException(failure));
}

Task<AnnouncementsList> fetchViaSingleEndpoint(AccountApiContext ctx, std::optional<QString> language) {
    const MultilingualAnnouncement latest = co_await getLatestAnnouncement(ctx, language);
    Json payload{{"success", latest.success}, {"message", latest.message ? Json(toStd(*latest.message)) : Json(nullptr)}};
    if (latest.data) {
        Json data = Json::object();
        for (const auto& [code, announcement] : *latest.data) data[toStd(code)] = announcement.toJson();
        payload["data"] = data;
    }
    co_return AnnouncementsList::fromJson(normalizeAnnouncementsPayload(payload, language));
}

Task<AnnouncementsList> getAllAnnouncements(AccountApiContext ctx, std::optional<QString> language) {
    try {
        AnnouncementsList list = co_await fetchViaListEndpoint(ctx, language);
        co_return list;
    } catch (...) {
        // The list endpoint's failure only moves us to the latest announcement; a refused large
        // answer must not keep its parse.
        log::warn(QStringLiteral("[WHMCS] announcements list not used: ") + describeException(std::current_exception()));
        releaseFreedHeap();
    }
    std::exception_ptr failure;
    try {
        AnnouncementsList list = co_await fetchViaSingleEndpoint(ctx, language);
        co_return list;
    } catch (...) {
        failure = std::current_exception();
    }
    throw PlainException(QStringLiteral("Failed to get announcements: ") + describeException(failure));
}

} // namespace

Task<AnnouncementsList> WHMCSService::getAllAnnouncements(std::optional<QString> language) {
    return qn::getAllAnnouncements(_ctx, std::move(language));
}
Task<MultilingualAnnouncement> WHMCSService::getLatestAnnouncement(std::optional<QString> language) {
    return qn::getLatestAnnouncement(_ctx, std::move(language));
}

} // namespace qn
