#include "app/engine_setup.h"
#include "app/accessible_items.h"
#include "app/cjk_fallback.h"
#include "app/routes.h"
#include "components/flags/country_flags.h"

#include "core/log/log.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlNetworkAccessManagerFactory>
#include <vector>

namespace qn {
namespace {

// An answer that refuses: finished, with an error and no content.
class RefusedReply final : public QNetworkReply {
public:
    RefusedReply(QNetworkAccessManager::Operation operation, const QNetworkRequest& request, QObject* parent) : QNetworkReply(parent) {
        setRequest(request);
        setUrl(request.url());
        setOperation(operation);
        setOpenMode(QIODevice::ReadOnly);
        setError(QNetworkReply::ContentAccessDenied, QStringLiteral("The views load nothing from a network"));
        setFinished(true);
        QMetaObject::invokeMethod(this, [this] {
            emit errorOccurred(error());
            emit finished();
        }, Qt::QueuedConnection);
    }
    void abort() override {}
    qint64 bytesAvailable() const override { return 0; }

protected:
    qint64 readData(char*, qint64) override { return -1; }
};

// The views' resources are all compiled in: a request for anything else (an image that server text
// named, had it reached a rich text item) is refused and logged, never sent.
class ViewNetwork final : public QNetworkAccessManager {
protected:
    QNetworkReply* createRequest(Operation operation, const QNetworkRequest& request, QIODevice* data) override {
        const QString scheme = request.url().scheme();
        if (scheme == QLatin1String("qrc") || scheme == QLatin1String("data")) return QNetworkAccessManager::createRequest(operation, request, data);
        log::warn(QStringLiteral("[ViewNetwork.createRequest] Refused a request of the views for a %1 address").arg(scheme.left(16)));
        return new RefusedReply(operation, request, this);
    }
};

class ViewNetworkFactory final : public QQmlNetworkAccessManagerFactory {
public:
    QNetworkAccessManager* create(QObject* parent) override {
        auto* network = new ViewNetwork;
        network->setParent(parent);
        return network;
    }
};

} // namespace

namespace {
// What compiling needs: the imports and how the views reach resources. No font: the font
// database is read when the root view is created.
void configureImports(QQmlEngine& engine) {
    // Stateless, so one serves every engine and thread; set before the engine makes its own.
    static ViewNetworkFactory viewNetwork;
    if (!engine.networkAccessManagerFactory()) engine.setNetworkAccessManagerFactory(&viewNetwork);
    // The screens are drawn in the Basic style; the toolkit's own dialogs (the file dialog without
    // the portal) follow it, as the variants of the other styles do not all load. Named through the
    // variable the controls read when they first load, so the control library stays unloaded until
    // a page made of controls opens.
    if (qEnvironmentVariableIsEmpty("QT_QUICK_CONTROLS_STYLE")) qputenv("QT_QUICK_CONTROLS_STYLE", "Basic");
    static const QString kPath = QStringLiteral("qrc:/");
    if (!engine.importPathList().contains(kPath)) engine.addImportPath(kPath);
    if (!engine.imageProvider(QLatin1String(CountryFlagImageProvider::kId)))
        engine.addImageProvider(QLatin1String(CountryFlagImageProvider::kId), new CountryFlagImageProvider);
}
} // namespace

void configureEngine(QQmlEngine& engine) {
    applyCJKFallbackIfNeeded();
    installAccessibleItems();
    configureImports(engine);
}

QUrl pageUrl(Navigator::Route route) { return QUrl(QString::fromLatin1(routeEntry(route).page)); }

namespace {
class ComponentPreload final : public RootViewPreload {
public:
    ComponentPreload(QQmlEngine& engine, const QList<QUrl>& urls) {
        for (const QUrl& url : urls)
            _components.push_back(std::make_unique<QQmlComponent>(&engine, url, QQmlComponent::Asynchronous));
    }

private:
    std::vector<std::unique_ptr<QQmlComponent>> _components;
};
} // namespace

std::unique_ptr<RootViewPreload> preloadRootView(QQmlEngine& engine) {
    // Reading the font database here would race the start-up's own read of the font
    // configuration, and both would read it whole; the fonts are set when the root view is made.
    configureImports(engine);
    // The root view pulls in every import, and the start screen is what the first frame shows.
    // The loader thread works in order: pages queued here would hold the root view's own files up.
    return std::make_unique<ComponentPreload>(
        engine, QList<QUrl>{QUrl(QString::fromLatin1(kRootViewUrl)), pageUrl(Navigator::Route::Bootstrap)});
}

std::unique_ptr<RootViewPreload> preloadFirstPages(QQmlEngine& engine) {
    // The other pages compile when first opened (compiling all of them cost time and memory).
    return std::make_unique<ComponentPreload>(engine, QList<QUrl>{pageUrl(Navigator::Route::Login)});
}

void preloadPage(QQmlEngine& engine, Navigator::Route route) {
    new QQmlComponent(&engine, pageUrl(route), QQmlComponent::Asynchronous, &engine);
}
} // namespace qn
