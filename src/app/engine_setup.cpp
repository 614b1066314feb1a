#include "app/engine_setup.h"
#include "app/routes.h"
#include "components/flags/country_flags.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <vector>

namespace qn {
void configureEngine(QQmlEngine& engine) {
    static const QString kPath = QStringLiteral("qrc:/");
    if (!engine.importPathList().contains(kPath)) engine.addImportPath(kPath);
    if (!engine.imageProvider(QLatin1String(CountryFlagImageProvider::kId)))
        engine.addImageProvider(QLatin1String(CountryFlagImageProvider::kId), new CountryFlagImageProvider);
}

QUrl pageUrl(Navigator::Route route) { return QUrl(QString::fromLatin1(routeEntry(route).page)); }

namespace {
class ComponentPreload final : public RootViewPreload {
public:
    explicit ComponentPreload(QQmlEngine& engine) {
        // The root view pulls in every import; of the pages only those it shows first. The others
        // compile when first opened: compiling them all here cost start-up time and memory.
        QList<QUrl> urls{QUrl(QString::fromLatin1(kRootViewUrl))};
        for (const Navigator::Route route : {Navigator::Route::Bootstrap, Navigator::Route::Login, Navigator::Route::Home})
            urls.append(pageUrl(route));
        for (const QUrl& url : urls)
            _components.push_back(std::make_unique<QQmlComponent>(&engine, url, QQmlComponent::Asynchronous));
    }

private:
    std::vector<std::unique_ptr<QQmlComponent>> _components;
};
} // namespace

std::unique_ptr<RootViewPreload> preloadRootView(QQmlEngine& engine) {
    configureEngine(engine);
    return std::make_unique<ComponentPreload>(engine);
}
} // namespace qn
