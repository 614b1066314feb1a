#include "app/engine_setup.h"
#include "app/cjk_fallback.h"
#include "app/routes.h"
#include "components/flags/country_flags.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <vector>

namespace qn {
void configureEngine(QQmlEngine& engine) {
    applyCJKFallbackIfNeeded();
    static const QString kPath = QStringLiteral("qrc:/");
    if (!engine.importPathList().contains(kPath)) engine.addImportPath(kPath);
    if (!engine.imageProvider(QLatin1String(CountryFlagImageProvider::kId)))
        engine.addImageProvider(QLatin1String(CountryFlagImageProvider::kId), new CountryFlagImageProvider);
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
    configureEngine(engine);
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
