#pragma once
// The billing pages (renew, web plan purchase) over the fake account API answered in-process: the
// key-value store on disk, the fake clock, the message line, a browser that records what it was
// asked to open, and the arguments a page is handed when it is pushed.
#include "app/l10n_qml.h"
#include "app/navigator.h"
#include "app/view_context.h"
#include "app/wiring_pages.h"
#include "services/platform/url_launcher.h"
#include "services/ui/snackbar_service.h"
#include "support/account_storage_env.h"
#include "unit/services/account/account_api_harness.h"

#include <QUrl>
#include <gtest/gtest.h>
#include <memory>

namespace qn::test {

class RecordingBrowser final : public UrlLauncher {
public:
    QList<QUrl> launched;
    // False: the desktop has no browser, neither way of opening takes the address.
    bool opens = true;
    Task<bool> canLaunch(QUrl) override { co_return true; }
    Task<bool> launchExternal(QUrl url) override {
        launched << url;
        co_return opens;
    }
    Task<bool> launchPlatformDefault(QUrl url) override {
        launched << url;
        co_return opens;
    }
};

class BillingPageFixture : public AccountApiTest {
protected:
    void SetUp() override {
        AccountApiTest::SetUp();
        appLocalizationsQml()->setLocale(QStringLiteral("en"));
        env = std::make_unique<AccountStorageEnv>();
        api = std::make_unique<AccountApiHarness>(AccountApiHarness::Wire::inProcess, QStringList{"127.0.0.1"}, &env->clock);
        snackbar = std::make_unique<SnackbarService>(env->clock);
    }
    // Subclasses drop their pages and fakes first.
    void TearDown() override {
        snackbar.reset();
        api.reset();
        env.reset();
        AccountApiTest::TearDown();
    }
    // The views' context over these page services, its navigator on the given page.
    std::unique_ptr<ViewContext> makeView(Navigator::Route first) {
        ViewServices services;
        services.clock = &env->clock;
        services.pages = pages();
        auto view = std::make_unique<ViewContext>(services);
        view->navigator()->resetTo(first);
        return view;
    }
    PagesServices pages() {
        PagesServices p;
        p.accountApi = api->context();
        p.snackbar = snackbar.get();
        p.clock = &env->clock;
        p.urls = &browser;
        p.arguments = arguments;
        return p;
    }

    std::unique_ptr<AccountStorageEnv> env;
    std::unique_ptr<AccountApiHarness> api;
    std::unique_ptr<SnackbarService> snackbar;
    std::shared_ptr<PageArguments> arguments = std::make_shared<PageArguments>();
    RecordingBrowser browser;
};

} // namespace qn::test
