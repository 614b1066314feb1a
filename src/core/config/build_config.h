#pragma once
// Values supplied with the build (client id and secret, origins, signing keys, ...). In test builds
// (QN_TEST_BUILD) the embedded document is overlaid member by member by the file named in
// QUORBIXNET_BUILD_CONFIG, if any; other builds never read that variable, so the environment cannot
// swap trust anchors, origins or keys.
#include "core/json/json.h"

#include <QString>
#include <QStringList>

// The build's type, as the build system configured it (programs built outside it: a release).
#ifndef QN_BUILD_TYPE
#define QN_BUILD_TYPE "Release"
#endif

namespace qn {

class BuildConfig {
public:
    // Facts of this build: not store-managed, so it updates itself.
    static constexpr bool supportsSelfUpdate = true;
    static constexpr const char* distributionChannel = "Direct Download";
    // The build's own type as CMake configured it ("Release", "Debug", ...); a build configured
    // without one is a release.
    static constexpr const char* buildTypeName = QN_BUILD_TYPE;

    static const BuildConfig& instance();
#ifdef QN_TEST_BUILD
    // Tests: rebuild from the embedded document plus an overlay (replaces the instance).
    static void overrideForTests(const Json& overlay);
    static void reset();
#endif

    explicit BuildConfig(const Json& document) : _doc(document) {}
    static Json load();  // embedded + environment overlay (test builds only)

    const Json& document() const { return _doc; }
    QString string(const char* key, const QString& fallback = {}) const;
    QStringList stringList(const char* key) const;
    qint64 integer(const char* key, qint64 fallback = 0) const;
    bool flag(const char* key, bool fallback = false) const;
    const Json& value(const char* key) const;  // null when absent

private:
    Json _doc;
};

} // namespace qn
