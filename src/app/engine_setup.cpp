#include "app/engine_setup.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <vector>

namespace qn {
void configureEngine(QQmlEngine& engine) {
    static const QString kPath = QStringLiteral("qrc:/");
    if (!engine.importPathList().contains(kPath)) engine.addImportPath(kPath);
}

namespace {
class ComponentPreload final : public RootViewPreload {
public:
    explicit ComponentPreload(QQmlEngine& engine) {
        // The root view pulls in every import; the screens are what its loader can show first.
        for (const char* url : {kRootViewUrl, "qrc:/QuorbixNet/app/BootstrapScaffold.qml",
                                "qrc:/QuorbixNet/components/login/LoginScreen.qml",
                                "qrc:/QuorbixNet/components/home/HomePage.qml"}) {
            _components.push_back(std::make_unique<QQmlComponent>(&engine, QUrl(QString::fromLatin1(url)),
                                                                   QQmlComponent::Asynchronous));
        }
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
