// Renders the root view's screens to PNG files for review, in both themes and at phone and
// desktop sizes. Any QML warning or error fails the run.
#include "app/engine_setup.h"
#include "app/l10n_qml.h"
#include "app/my_app.h"
#include "app/view_dialogs.h"
#include "controllers/locale_controller.h"
#include "theme/app_theme.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>
#include <cstdio>

Q_IMPORT_QML_PLUGIN(QuorbixNetPlugin)

namespace {
int g_problems = 0;
QtMessageHandler g_previous = nullptr;

void handler(QtMsgType type, const QMessageLogContext& ctx, const QString& msg) {
    const bool qml = ctx.category && (QByteArray(ctx.category).startsWith("qt.qml") || QByteArray(ctx.category) == "qml" ||
                                       QByteArray(ctx.category) == "js");
    if (type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg) {
        if (qml || msg.contains(".qml")) {
            ++g_problems;
            std::fprintf(stderr, "QML problem: %s\n", qPrintable(msg));
        }
    }
    if (g_previous) g_previous(type, ctx, msg);
}

void settle(int ms = 50) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}
// Grabs the window into outDir/name.png; false when the file could not be written.
bool saveShot(QQuickWindow* window, const QString& outDir, const QString& name) {
    settle();
    const QImage image = window->grabWindow();
    const QString file = QStringLiteral("%1/%2.png").arg(outDir, name);
    if (!image.isNull() && image.save(file)) return true;
    std::fprintf(stderr, "could not write %s\n", qPrintable(file));
    return false;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QGuiApplication app(argc, argv);
    g_previous = qInstallMessageHandler(handler);
    const QString outDir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots");
    QDir().mkpath(outDir);

    auto* myApp = qn::MyApp::instance();
    myApp->start(QString("en"), 0, std::nullopt);

    QQmlApplicationEngine engine;
    qn::configureEngine(engine);
    engine.load(QUrl(QString::fromLatin1(qn::kRootViewUrl)));
    if (engine.rootObjects().isEmpty()) {
        std::fprintf(stderr, "root view failed to load\n");
        return 1;
    }
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    window->show();

    struct Screen {
        const char* name;
        const char* screen;
        bool fallback;
    };
    const Screen screens[] = {{"bootstrap", "bootstrap", false},
                              {"fallback", "login", true},
                              {"login", "login", false},
                              {"home", "home", false}};
    const QSize sizes[] = {QSize(390, 844), QSize(1280, 800)};
    int written = 0;
    for (const auto& s : screens) {
        for (int theme : {0, 1}) {
            for (const auto& size : sizes) {
                // The fallback follows the system theme and language.
                qn::AppTheme::instance()->setSystemDark(theme == 1);
                qn::AppTheme::instance()->setThemeMode(s.fallback ? 2 : theme);
                myApp->localeController()->setCurrentLocale(s.fallback ? QString() : QStringLiteral("en"));
                myApp->showScreenForPreview(s.screen);
                window->resize(size);
                const QString name = QString("%1_%2_%3x%4")
                                         .arg(s.name, theme ? "dark" : "light")
                                         .arg(size.width())
                                         .arg(size.height());
                if (!saveShot(window, outDir, name)) return 1;
                ++written;
            }
        }
    }
    // The sign-in screen once per language, so every catalogue is seen rendered.
    for (const char* locale : {"en", "ar", "fa", "ja", "ko", "ru", "vi", "zh", "zh_TW"}) {
        qn::AppTheme::instance()->setThemeMode(0);
        myApp->localeController()->setCurrentLocale(QString::fromLatin1(locale));
        myApp->showScreenForPreview("login");
        window->resize(QSize(390, 844));
        if (!saveShot(window, outDir, QString("login_%1_light_390x844").arg(QString::fromLatin1(locale)))) return 1;
        ++written;
    }
    // The clock warning and an error message line over the sign-in screen, in both themes.
    qn::installViewServices(window);
    myApp->localeController()->setCurrentLocale(QStringLiteral("en"));
    myApp->showScreenForPreview("login");
    qn::SnackbarService::instance().showError(qn::appLocalizationsQml()->catalogue().clockSkewWarning(), 0);
    for (int theme : {0, 1}) {
        qn::AppTheme::instance()->setThemeMode(theme);
        for (const auto& size : sizes) {
            window->resize(size);
            qn::PremiumDialogRequest request;
            request.type = qn::PremiumDialogType::warning;
            request.title = qn::appLocalizationsQml()->catalogue().clockSkewDialogTitle();
            request.message = qn::appLocalizationsQml()->catalogue().clockSkewDialogMessage();
            request.actions = {qn::PremiumDialogAction{qn::appLocalizationsQml()->catalogue().dismiss(), false, false, true, 0}};
            auto shown = qn::ViewDialogService::instance()->showCustom(request);
            const bool saved = saveShot(window, outDir,
                                        QString("clock_skew_dialog_%1_%2x%3")
                                            .arg(theme ? "dark" : "light")
                                            .arg(size.width())
                                            .arg(size.height()));
            qn::ViewDialogService::instance()->dismiss();
            if (!saved) return 1;
            ++written;
        }
    }
    std::printf("%d screens written to %s, %d QML problems\n", written, qPrintable(outDir), g_problems);
    return g_problems == 0 ? 0 : 1;
}
