/*
 * Derives the per-user directories from the environment on each call, caching nothing. An empty
 * string means no usable base, and each step passes it on instead of appending to it, which would
 * otherwise yield a path at the file-system root. The plain lookups only build strings;
 * privateRuntimeDir also has ensurePrivateDir create and check its directory.
 */
#include "core/platform/paths.h"

#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

namespace qn::paths {

namespace {
QString absoluteEnv(const char* name) {
    const QString v = qEnvironmentVariable(name);
    return (!v.isEmpty() && QDir::isAbsolutePath(v)) ? v : QString();
}
QString home() { return absoluteEnv("HOME"); }
} // namespace

QString dataHome() {
    if (auto x = absoluteEnv("XDG_DATA_HOME"); !x.isEmpty()) return x;
    if (auto h = home(); !h.isEmpty()) return h + "/.local/share";
    return {};
}

QString appSupportDir() {
    const auto base = dataHome();
    return base.isEmpty() ? QString() : base + '/' + kAppId;
}

QString preferencesFile() {
    const auto dir = appSupportDir();
    return dir.isEmpty() ? QString() : dir + "/preferences.json";
}

QString stateDir() {
    if (auto x = absoluteEnv("XDG_STATE_HOME"); !x.isEmpty()) return x + "/quorbixnet";
    if (auto h = home(); !h.isEmpty()) return h + "/.local/state/quorbixnet";
    return {};
}

QString privateRuntimeDir() {
    QString dir;
    if (auto x = absoluteEnv("XDG_RUNTIME_DIR"); !x.isEmpty()) dir = x + "/quorbixnet";
    else if (auto a = appSupportDir(); !a.isEmpty()) dir = a + "/runtime";
    if (dir.isEmpty() || !ensurePrivateDir(dir)) return {};
    return dir;
}

bool ensurePrivateDir(const QString& path) {
    if (path.isEmpty()) return false;
    const QByteArray p = QFile::encodeName(path);
    struct stat st {};
    // lstat examines the link itself, so a symlink to a directory is refused below instead of
    // followed.
    if (lstat(p.constData(), &st) != 0) {
        if (!QDir().mkpath(QFileInfo(path).absolutePath())) return false;
        // Another process may create the directory between the two calls; EEXIST is therefore
        // accepted and the second lstat judges what is there now.
        if (mkdir(p.constData(), 0700) != 0 && errno != EEXIST) return false;
        if (lstat(p.constData(), &st) != 0) return false;
    }
    if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode)) return false;
    if (st.st_uid != geteuid()) return false;
    // An existing directory of mode 0755, for example, is narrowed to 0700.
    if ((st.st_mode & 0777) != 0700 && chmod(p.constData(), 0700) != 0) return false;
    return true;
}

} // namespace qn::paths
