// Points QUORBIXNET_BUILD_CONFIG at an overlay and reports whether the build configuration took it.
// Exit 0 when that matches argv[1] ("honoured" or "ignored").
#include "core/config/build_config.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <cstring>

// Exit 2 means that the check could not be run (bad arguments or no overlay file), 1 that the
// result differs from the expected one.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2 || (std::strcmp(argv[1], "honoured") != 0 && std::strcmp(argv[1], "ignored") != 0)) {
        std::fprintf(stderr, "usage: %s honoured|ignored\n", argv[0]);
        return 2;
    }
    QTemporaryDir dir;
    QFile overlay(dir.filePath("overlay.json"));
    if (!dir.isValid() || !overlay.open(QIODevice::WriteOnly)) return 2;
    overlay.write(R"({"apiIdentifier":"from-the-environment","builtInApiOrigins":["https://127.0.0.1:1"]})");
    // Closing flushes the text to disk before the configuration can read it.
    overlay.close();
    // Set ahead of the first BuildConfig::instance() call in main, so that a configuration built
    // on first use can see it.
    qputenv("QUORBIXNET_BUILD_CONFIG", QFile::encodeName(overlay.fileName()));

    const auto& config = qn::BuildConfig::instance();
    const bool identifier = config.string("apiIdentifier") == QLatin1String("from-the-environment");
    const bool origins = config.stringList("builtInApiOrigins") == QStringList{"https://127.0.0.1:1"};
    std::printf("apiIdentifier %s, builtInApiOrigins %s\n", qPrintable(config.string("apiIdentifier")),
                qPrintable(config.stringList("builtInApiOrigins").join(' ')));
    const bool expectHonoured = std::strcmp(argv[1], "honoured") == 0;
    // Both values must agree with the expectation, so an overlay taken over by half fails in
    // either mode.
    return identifier == expectHonoured && origins == expectHonoured ? 0 : 1;
}
