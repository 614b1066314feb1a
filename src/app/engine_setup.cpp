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
        // The root view pulls in every import; the pages are what its loader can show.
        QList<QUrl> urls{QUrl(QString::fromLatin1(kRootViewUrl))};
        for (const RouteEntry& entry : routeTable()) urls.append(QUrl(QString::fromLatin1(entry.page)));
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
