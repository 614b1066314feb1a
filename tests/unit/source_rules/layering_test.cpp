// The include directions between the source directories: core at the bottom; exceptions, utils,
// models, storage and the catalogue on it; services above them, each subsystem folder of services
// (services/vpn, services/account, ...) a layer of its own with the folders it may include; the
// views, controllers and start-up on top. The native side sees only core. A file that includes
// against the direction fails here, so the layering holds by build rather than by review.
#include "source_tree.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <map>

namespace {

// These six directories form one pool: in the table below each of them except core gets this whole
// list, so models may include storage and storage may include models. Core's own row names core
// alone.
const QStringList kLower = {"core", "exceptions", "utils", "models", "storage", "l10n"};
// The bare "services" entry works as a wildcard: allows() lets it stand for every
// "services/<folder>". These lists build on one another, so their order of definition matters.
const QStringList kServices = kLower + QStringList{"services"};
// "helper" is not in this list, so even app or bootstrap is reported for including a helper
// header.
const QStringList kEverything = kServices + QStringList{"native", "theme", "app", "bootstrap", "controllers",
                                                        "screens", "components", "settings", "widgets",
                                                        "announcements"};

// Takes folder names without their prefix: lowerAnd({"api"}) gives the six lower directories plus
// "services/api". Because the bare "services" is not added, any folder left out stays forbidden.
QStringList lowerAnd(const QStringList& subsystems) {
    QStringList allowed = kLower;
    for (const QString& s : subsystems) allowed << QStringLiteral("services/") + s;
    return allowed;
}

// Directory -> the directories its files may include from. A subsystem folder of services is named
// "services/<folder>"; "services" in a list allows every one of them.
const std::map<QString, QStringList>& allowedIncludes() {
    // Built once, on the first call. A directory without a row is itself reported by
    // layeringViolations, so a new directory or services folder needs a row here before it can
    // hold sources.
    static const std::map<QString, QStringList> table = {
        {"core", {"core"}},
        {"native", {"core", "native"}},
        {"exceptions", kLower},
        {"utils", kLower},
        {"models", kLower},
        {"storage", kLower},
        {"l10n", kLower},
        // The services' subsystems, upper ones first; no two of them may include each other.
        {"services/account", lowerAnd({"api", "ip", "products", "settings", "telemetry", "update", "vpn"})},
        {"services/vpn", lowerAnd({"api", "ip", "products", "proxy_chain", "settings", "telemetry"})},
        {"services/telemetry", lowerAnd({"api", "settings"})},
        {"services/ip", lowerAnd({"api"})},
        {"services/products", kLower},
        {"services/settings", lowerAnd({"api"})},
        {"services/attribution", lowerAnd({"api"})},
        {"services/proxy_chain", kLower},
        {"services/api", kLower},
        {"services/desktop", lowerAnd({"account", "products", "settings", "update", "vpn"})},
        {"services/latency", lowerAnd({"vpn"})},
        {"services/selection", lowerAnd({"account", "products", "vpn"})},
        {"services/platform", kLower},
        {"services/ui", kLower},
        {"services/update", lowerAnd({"settings"})},
        {"services/subscriptions", lowerAnd({"account", "api"})},
        {"theme", kServices + QStringList{"theme"}},
        {"app", kEverything},
        {"bootstrap", kEverything},
        {"controllers", kEverything},
        {"screens", kEverything},
        {"components", kEverything},
        {"settings", kEverything},
        {"widgets", kEverything},
        {"announcements", kEverything},
        {"", kEverything},  // main.cpp
        {"helper", {"native"}},  // the privileged helper shares only the native side's Qt-free constants
    };
    return table;
}

// The layer of a path below src/: its first directory, or "services/<folder>" under services.
QString layerOf(const QString& relative) {
    // A path without a slash comes back whole, "main.cpp" as "main.cpp", which is why the caller
    // handles files directly under the root itself.
    const QString top = relative.section('/', 0, 0);
    // Two slashes mean that a folder stands between services and the file:
    // "services/vpn/config/c.cpp" gives "services/vpn", while "services/x.h" stays plain
    // "services".
    if (top == QLatin1String("services") && relative.count('/') >= 2) return top + '/' + relative.section('/', 1, 1);
    return top;
}

// True for an exact entry, or for a subsystem when the list holds the bare "services". With
// {"core", "services/api"}, "services/api" passes and "services/vpn" does not.
bool allows(const QStringList& allowed, const QString& to) {
    return allowed.contains(to) || (to.startsWith(QLatin1String("services/")) && allowed.contains(QStringLiteral("services")));
}

// Headers generated into the build tree, included by their base name.
QString layerOfGeneratedHeader(const QString& name) {
    // Counted as core, so core and native may include it as well as the layers above.
    if (name == QLatin1String("embedded_build_config.h")) return QStringLiteral("core");
    if (name.startsWith(QLatin1String("app_localizations"))) return QStringLiteral("l10n");
    // The empty result means unknown, and the caller turns it into a problem.
    return {};
}

// Returns one message for each offending include, so a file can appear several times. The messages
// come in the order the directory walk yields the files, which is not fixed.
QStringList layeringViolations(const QString& srcRoot) {
    // Only quoted includes match, so <QString> is passed over. The multiline option lets ^ match
    // at each line start, and spaces after the # are accepted. Preprocessor conditions are not
    // evaluated: an include inside an #if counts on every platform.
    static const QRegularExpression include(QStringLiteral(R"re(^\s*#\s*include\s*"([^"]+)")re"),
                                            QRegularExpression::MultilineOption);
    QStringList problems;
    const QDir root(srcRoot);
    QDirIterator it(srcRoot, {"*.h", "*.cpp", "*.cc", "*.in"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = root.relativeFilePath(path);
        // Files directly in the root use the empty key, which has its own row in the table.
        const QString from = relative.contains('/') ? layerOf(relative) : QString();
        const auto rule = allowedIncludes().find(from);
        // A missing row is reported rather than skipped, so a new directory cannot escape the
        // check. Its includes are then not examined, as there is nothing to hold them against.
        if (rule == allowedIncludes().end()) {
            problems << relative + QStringLiteral(": directory with no layering rule");
            continue;
        }
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            problems << relative + QStringLiteral(": unreadable");
            continue;
        }
        const QString text = QString::fromUtf8(file.readAll());
        for (auto match = include.globalMatch(text); match.hasNext();) {
            const QString target = match.next().captured(1);
            QString to;
            // A target with a slash is read as rooted at src, wherever the including file lies,
            // and need not exist on disk. A "../x.h" therefore gets the layer "..", which no list
            // allows.
            if (target.contains('/')) {
                to = layerOf(target);
            } else if (QFileInfo::exists(QFileInfo(path).dir().filePath(target))) {
                // The same directory means the same layer, so there is no direction to check. This
                // comes before the generated names, so a real neighbour wins over them.
                continue;  // beside the including file
            } else {
                to = layerOfGeneratedHeader(target);
                if (to.isEmpty()) {
                    problems << relative + QStringLiteral(": includes \"%1\", which is neither rooted nor known").arg(target);
                    continue;
                }
            }
            // A layer may include itself without being listed, which is why the row of
            // services/vpn does not name services/vpn.
            if (to != from && !allows(rule->second, to))
                problems << relative + QStringLiteral(": %1 must not include %2 (\"%3\")").arg(from.isEmpty() ? "src" : from, to, target);
        }
    }
    return problems;
}

int sourceFileCount(const QString& srcRoot) {
    int n = 0;
    // hasNext() does not advance the iterator, so the loop's last clause must call next(). A
    // missing directory gives zero.
    for (QDirIterator it(srcRoot, {"*.h", "*.cpp"}, QDir::Files, QDirIterator::Subdirectories); it.hasNext(); it.next()) ++n;
    return n;
}

TEST(Layering, SourceTreeIncludesOnlyDownward) {
    const QString src = qn::test::sourceTree();
    // A wrong path would yield no files, hence no problems, and the test would pass without
    // checking anything. The assertion stops it first.
    ASSERT_GT(sourceFileCount(src), 50) << "source tree not found at " << src.toStdString();
    const QStringList problems = layeringViolations(src);
    EXPECT_TRUE(problems.isEmpty()) << problems.join('\n').toStdString();
}

TEST(Layering, NoTwoServiceSubsystemsMayIncludeEachOther) {
    QStringList twoWay;
    for (const auto& [from, allowed] : allowedIncludes()) {
        for (const QString& to : allowed) {
            // Comparing the names looks at each pair from one side only, so it is listed once. The
            // count() test must come before at(), which throws for a missing key.
            if (from < to && to.startsWith(QLatin1String("services/")) && allowedIncludes().count(to) &&
                allowedIncludes().at(to).contains(from))
                twoWay << from + " <-> " + to;
        }
    }
    EXPECT_TRUE(twoWay.isEmpty()) << twoWay.join('\n').toStdString();
}

TEST(Layering, EveryWrongDirectionIsReportedAndTheAllowedOnesAreNot) {
    qn::test::PlantedTree tree;
    // ASSERT_TRUE returns from the lambda only, so a failed write marks the test as failed but the
    // lines after it still run.
    auto write = [&](const QString& name, const QByteArray& text) { ASSERT_TRUE(tree.write(name, text)) << name.toStdString(); };
    write("core/a.h", "#include \"core/b.h\"\n#include <QString>\n#include \"embedded_build_config.h\"\n");
    write("core/b.h", "#  include \"storage/kv.h\"\n");
    write("storage/kv.h", "#include \"services/account/guard.h\"\n#include \"models/m.h\"\n");
    write("models/m.cpp", "#include \"services/settings/remote.h\"\n#include \"app_localizations.h\"\n");
    write("utils/u.cpp", "#include \"services/ui/dialog.h\"\n#include \"local.h\"\n");
    // The file must exist even though it is empty: otherwise "local.h" in u.cpp would be reported
    // as neither rooted nor known.
    write("utils/local.h", "");
    write("services/vpn/s.cpp", "#include \"native/channel.h\"\n#include \"storage/kv.h\"\n#include \"app/view.h\"\n");
    write("native/n.cpp", "#include \"services/vpn/s.h\"\n#include \"core/a.h\"\n");
    write("app/view.cpp", "#include \"native/n.h\"\n#include \"services/vpn/s.h\"\n#include \"theme/t.h\"\n");
    write("theme/t.h", "#include \"services/ui/x.h\"\n#include \"controllers/c.h\"\n");
    // Empty on purpose: the directory alone causes the report.
    write("gadgets/g.cpp", "");
    write("bootstrap/b.cpp", "#include \"mystery.h\"\n");
    // Permission is not passed on: helper may include native and native may include core, yet
    // helper may not include core.
    write("helper/h.cpp", "#include \"core/a.h\"\n");
    // Between subsystem folders: only what the table allows, in the direction it allows.
    write("services/vpn/config/c.cpp", "#include \"services/proxy_chain/p.h\"\n#include \"services/vpn/s.h\"\n");
    write("services/proxy_chain/p.cpp", "#include \"services/vpn/vpn_connection_exception.h\"\n#include \"exceptions/e.h\"\n");
    write("services/api/a.cpp", "#include \"services/settings/remote.h\"\n");
    write("services/settings/remote.cpp", "#include \"services/api/a.h\"\n#include \"services/vpn/config/dns.h\"\n");
    write("services/settings/sync.cpp", "#include \"services/account/app_state_service.h\"\n#include \"storage/credentials.h\"\n");
    write("services/account/app_state.cpp", "#include \"services/settings/settings_host.h\"\n");

    QStringList problems = layeringViolations(tree.path());
    // Sorting removes the dependence on the walk's order. The expected list must be kept in the
    // same order, so a new entry goes in its sorted place.
    problems.sort();
    const QStringList expected = {
        "bootstrap/b.cpp: includes \"mystery.h\", which is neither rooted nor known",
        "core/b.h: core must not include storage (\"storage/kv.h\")",
        "gadgets/g.cpp: directory with no layering rule",
        "helper/h.cpp: helper must not include core (\"core/a.h\")",
        "models/m.cpp: models must not include services/settings (\"services/settings/remote.h\")",
        "native/n.cpp: native must not include services/vpn (\"services/vpn/s.h\")",
        "services/api/a.cpp: services/api must not include services/settings (\"services/settings/remote.h\")",
        "services/proxy_chain/p.cpp: services/proxy_chain must not include services/vpn (\"services/vpn/vpn_connection_exception.h\")",
        "services/settings/remote.cpp: services/settings must not include services/vpn (\"services/vpn/config/dns.h\")",
        "services/settings/sync.cpp: services/settings must not include services/account (\"services/account/app_state_service.h\")",
        "services/vpn/s.cpp: services/vpn must not include app (\"app/view.h\")",
        "services/vpn/s.cpp: services/vpn must not include native (\"native/channel.h\")",
        "storage/kv.h: storage must not include services/account (\"services/account/guard.h\")",
        "theme/t.h: theme must not include controllers (\"controllers/c.h\")",
        "utils/u.cpp: utils must not include services/ui (\"services/ui/dialog.h\")",
    };
    // Comparing the whole lists also proves the allowed includes silent, such as theme on
    // services/ui or services/account on services/settings.
    EXPECT_EQ(problems, expected) << problems.join('\n').toStdString();
}

} // namespace
