#include "core/config/build_config.h"

#include "embedded_build_config.h"

#include <QFile>
#include <QDebug>
#include <memory>

namespace qn {

namespace {
std::unique_ptr<BuildConfig>& slot() {
    static std::unique_ptr<BuildConfig> instance;
    return instance;
}
void overlay(Json& base, const Json& extra) {
    if (!extra.is_object()) return;
    for (auto it = extra.begin(); it != extra.end(); ++it) base[it.key()] = it.value();
}
} // namespace

Json BuildConfig::load() {
    Json doc = parseJson(std::string(embedded::kBuildConfigJson)).value_or(Json::object());
    if (!doc.is_object()) doc = Json::object();
    const QString path = qEnvironmentVariable("QUORBIXNET_BUILD_CONFIG");
    if (!path.isEmpty()) {
        QFile f(path);
        if (f.open(QIODevice::ReadOnly)) {
            auto extra = parseJson(f.readAll());
            if (extra && extra->is_object()) overlay(doc, *extra);
            else qWarning().noquote() << "[BuildConfig] ignoring invalid override file" << path;
        } else {
            qWarning().noquote() << "[BuildConfig] cannot read override file" << path;
        }
    }
    return doc;
}

const BuildConfig& BuildConfig::instance() {
    auto& s = slot();
    if (!s) s = std::make_unique<BuildConfig>(load());
    return *s;
}

void BuildConfig::overrideForTests(const Json& extra) {
    Json doc = load();
    overlay(doc, extra);
    slot() = std::make_unique<BuildConfig>(doc);
}

void BuildConfig::reset() { slot().reset(); }

const Json& BuildConfig::value(const char* key) const {
    static const Json null;
    auto it = _doc.find(key);
    return it == _doc.end() ? null : *it;
}

QString BuildConfig::string(const char* key, const QString& fallback) const {
    return stringOr(_doc, key, fallback);
}
QStringList BuildConfig::stringList(const char* key) const { return readStringList(_doc, key).value_or(QStringList{}); }
qint64 BuildConfig::integer(const char* key, qint64 fallback) const { return intOr(_doc, key, fallback); }
bool BuildConfig::flag(const char* key, bool fallback) const { return boolOr(_doc, key, fallback); }

} // namespace qn
