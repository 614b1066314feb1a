/*
 * Parses the JSON document compiled into the program, keeps it in a static slot filled on first
 * use, and answers typed lookups by key from it. In test builds a file named in the environment is
 * laid over the document on each load, and the slot can be emptied or refilled.
 */
#include "core/config/build_config.h"
#include "core/platform/regular_file.h"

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
} // namespace

#ifdef QN_TEST_BUILD
namespace {
// Whole top-level members are replaced, not merged: {"a":{"x":1}} overlaid with {"a":{"y":2}}
// keeps only y under "a".
void overlay(Json& base, const Json& extra) {
    if (!extra.is_object()) return;
    for (auto it = extra.begin(); it != extra.end(); ++it) base[it.key()] = it.value();
}

void applyEnvironmentOverlay(Json& doc) {
    const QString path = qEnvironmentVariable("QUORBIXNET_BUILD_CONFIG");
    if (path.isEmpty()) return;
    constexpr qint64 kMaxBytes = 1 << 20;
    QFile f(path);
    if (!files::openRegularForRead(f)) {
        qWarning().noquote() << "[BuildConfig] cannot read override file" << path;
        return;
    }
    // Asking for one byte past the limit tells a file of exactly 1 MiB, which passes, from a
    // longer one, without reading the longer one whole.
    const QByteArray text = f.read(kMaxBytes + 1);
    if (text.size() > kMaxBytes) {
        qWarning().noquote() << "[BuildConfig] ignoring override file over 1 MiB" << path;
        return;
    }
    auto extra = parseJson(text);
    if (extra && extra->is_object()) overlay(doc, *extra);
    else qWarning().noquote() << "[BuildConfig] ignoring invalid override file" << path;
}
} // namespace
#endif

Json BuildConfig::load() {
    Json doc = parseJson(std::string(embedded::kBuildConfigJson)).value_or(Json::object());
    // Valid JSON of another kind, such as an array, is replaced too, so the overlay can assign
    // members by key.
    if (!doc.is_object()) doc = Json::object();
#ifdef QN_TEST_BUILD
    applyEnvironmentOverlay(doc);
#endif
    return doc;
}

const BuildConfig& BuildConfig::instance() {
    auto& s = slot();
    if (!s) s = std::make_unique<BuildConfig>(load());
    return *s;
}

#ifdef QN_TEST_BUILD
void BuildConfig::overrideForTests(const Json& extra) {
    Json doc = load();
    overlay(doc, extra);
    // This destroys the previous instance, so a reference got from instance() must not be kept
    // across the call.
    slot() = std::make_unique<BuildConfig>(doc);
}

void BuildConfig::reset() { slot().reset(); }
#endif

const Json& BuildConfig::value(const char* key) const {
    // The static null gives the returned reference a target that outlives the call.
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
