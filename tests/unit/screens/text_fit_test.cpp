// Labels that share a row with their neighbours fit in every language, at the default window and
// at a phone's: home's two routing modes stay inside their pill with their glyphs, and the
// settings tabs' names stay inside their tabs. Nothing of them is cut.
#include "app/account_model.h"
#include "app/view_context.h"
#include "support/signed_in_root_view_fixture.h"

#include <QQuickItem>

using namespace qn;
using namespace qn::test;

namespace {

const char* const kEveryLanguage[] = {"en", "ar", "fa", "ja", "ko", "ru", "vi", "zh", "zh_TW"};
const QSize kDefaultWindow{1024, 700};
const QSize kPhoneWindow{390, 844};

class TextFitTest : public SignedInRootViewFixture {
protected:
    bool show(const char* language, QSize size, Navigator::Route route) {
        root.views.account()->setStatus(AccountModel::Status::Active);
        if (!window && !showRootView(size, Navigator::Route::Home)) return false;
        window->resize(size);
        RootView::instance()->localeController()->setCurrentLocale(QString::fromLatin1(language));
        root.views.navigator()->resetTo(Navigator::Route::Home);
        if (route != Navigator::Route::Home) root.views.navigator()->push(route);
        drainEvents();
        return true;
    }
    // "" when every visible child of `face` lies inside `box` and no text of it is cut; else what spills.
    static QString spill(QQuickItem* face, QQuickItem* box) {
        QString out;
        for (QQuickItem* child : face->childItems()) {
            if (!child->isVisible() || child->width() <= 0) continue;
            const QRectF r = child->mapRectToItem(box, QRectF(0, 0, child->width(), child->height()));
            const QString text = child->property("text").toString();
            if (r.left() < -0.5 || r.right() > box->width() + 0.5)
                out += QStringLiteral("[%1 at %2..%3 of %4] ").arg(text).arg(r.left()).arg(r.right()).arg(box->width());
            if (child->property("truncated").toBool()) out += QStringLiteral("[%1 cut] ").arg(text);
            // A text drawn wider than the room it was given runs over what stands beside it.
            if (child->property("contentWidth").isValid() && child->property("contentWidth").toReal() > child->width() + 0.5)
                out += QStringLiteral("[%1 drawn %2 wide in %3] ").arg(text).arg(child->property("contentWidth").toReal()).arg(child->width());
        }
        return out;
    }
};

} // namespace

TEST_F(TextFitTest, HomesRoutingModesStayInsideTheirPillInEveryLanguage) {
    for (const QSize size : {kDefaultWindow, kPhoneWindow}) {
        for (const char* language : kEveryLanguage) {
            ASSERT_TRUE(show(language, size, Navigator::Route::Home));
            for (const char* mode : {"mode:rule", "mode:global"}) {
                QQuickItem* segment = item(QString::fromLatin1(mode));
                QQuickItem* label = item(QString::fromLatin1(mode) + QStringLiteral(":label"));
                ASSERT_NE(segment, nullptr) << mode;
                ASSERT_NE(label, nullptr) << mode;
                ASSERT_FALSE(label->property("text").toString().isEmpty()) << language << " " << mode;
                EXPECT_EQ(spill(label->parentItem(), segment), QString()) << language << " " << size.width() << " " << mode;
            }
        }
    }
}

TEST_F(TextFitTest, TheSettingsTabsNamesStayInsideTheirTabsInEveryLanguage) {
    for (const QSize size : {kDefaultWindow, kPhoneWindow}) {
        for (const char* language : kEveryLanguage) {
            ASSERT_TRUE(show(language, size, Navigator::Route::Settings));
            ASSERT_TRUE(pumpUntil([&] {
                QQuickItem* bar = item(QStringLiteral("settingsTabBar"));
                return bar && bar->isVisible();
            })) << language;
            for (int i = 0; i < 4; ++i) {
                QQuickItem* tab = item(QStringLiteral("settingsTab%1").arg(i));
                QQuickItem* name = item(QStringLiteral("settingsTabName%1").arg(i));
                ASSERT_NE(tab, nullptr) << i;
                ASSERT_NE(name, nullptr) << i;
                // The names show beside their signs from the tablet width on.
                EXPECT_EQ(name->isVisible(), size.width() >= 768) << language << " " << i;
                EXPECT_EQ(spill(name->parentItem(), tab), QString()) << language << " " << size.width() << " tab " << i;
            }
        }
    }
}
