// The DNS dialog as a user meets it after a failed Save, on a TV and off one: the typed tunnel
// resolver, each field's reason, and on a TV the summary above the remote-control tiles.
#include "support/root_view_fixture.h"

#include <QQuickItem>
#include <QTest>
#include <gtest/gtest.h>

using namespace qn;

namespace {

// Records each saved signal as one "dns1|dns2" string, so a test can tell from the list whether
// the dialog answered, how often and with what. An empty list means that no save got through.
const char* kStage = R"QML(
import QtQuick
import QuorbixNet
Item {
    id: stage
    property var saves: []
    DnsDialog {
        objectName: "dnsDialog"
        onSaved: (dns1, dns2) => stage.saves.push(dns1 + "|" + dns2)
    }
}
)QML";

// Hosts the dialog on a stage of its own inside the root view's window, so it can be opened
// directly with any pair of addresses.
class DnsDialogView : public test::RootViewFixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(showRootView({1920, 1080}));
        stage = addStage(kStage, QStringLiteral("qrc:/test/DnsDialogStage.qml"));
        ASSERT_NE(stage, nullptr);
        dialog = stage->findChild<QObject*>(QStringLiteral("dnsDialog"));
        ASSERT_NE(dialog, nullptr);
    }
    // Deleting the stage takes the dialog with it, since the dialog is its child; dialog must not
    // be deleted separately. Draining then handles what the removal left in the queue.
    void TearDown() override {
        delete stage;
        test::drainEvents();
    }
    // The tv property is set before opening, so the dialog comes up in the right form. The
    // arguments travel as QVariant because an untyped QML function takes its parameters that way.
    void open(bool tv, const QString& dns1, const QString& dns2) {
        dialog->setProperty("tv", tv);
        QMetaObject::invokeMethod(dialog, "openWith", Q_ARG(QVariant, dns1), Q_ARG(QVariant, dns2));
        test::drainEvents();
    }
    // Hides the fixture's own textOf. A missing or invisible item gives an empty string, so
    // comparing with a real text also proves that the item is visible.
    QString textOf(const char* name) {
        QQuickItem* i = item(QString::fromLatin1(name));
        return i && i->isVisible() ? i->property("text").toString() : QString();
    }
    bool shown(const char* name) {
        QQuickItem* i = item(QString::fromLatin1(name));
        return i && i->isVisible();
    }
    // The visible lines of the TV summary.
    QStringList summary() {
        QStringList lines;
        QQuickItem* box = item(QStringLiteral("dnsErrorSummary"));
        if (!box || !box->isVisible()) return lines;
        // A std::function, because the lambda has to call itself by name. It visits an item before
        // its children and takes the text of visible items only, so the lines come in the order of
        // the item tree.
        std::function<void(QQuickItem*)> walk = [&](QQuickItem* i) {
            if (i->isVisible() && i->metaObject()->indexOfProperty("text") >= 0) lines << i->property("text").toString();
            for (QQuickItem* c : i->childItems()) walk(c);
        };
        walk(box);
        return lines;
    }
    QQuickItem* stage = nullptr;
    QObject* dialog = nullptr;
};

} // namespace

// The first address is a valid custom one and the second a URL, so a save must fail for DNS2
// alone. Reopening with an empty DNS1 then gives the other reason.
TEST_F(DnsDialogView, OnATvTheTypedAddressIsTheShownOptionAndAFailedSaveIsSummedUp) {
    open(true, QStringLiteral("192.0.2.53"), QStringLiteral("https://d.example/dns-query"));
    ASSERT_TRUE(dialog->property("visible").toBool());
    QQuickItem* selector = item(QStringLiteral("dns1FieldTvSelector"));
    ASSERT_NE(selector, nullptr);
    EXPECT_EQ(selector->property("displayText").toString(), QStringLiteral("192.0.2.53"));
    EXPECT_EQ(selector->property("hint").toString(), QStringLiteral("Custom DNS"));
    // The ordinary button is hidden on a TV, where saving goes through the dnsTvSave tile.
    EXPECT_FALSE(shown("dnsSaveButton"));

    tap(QStringLiteral("dnsTvSave"));
    EXPECT_TRUE(dialog->property("visible").toBool());
    // Comparing the complete list shows that the valid DNS1 adds no line. The summary puts the
    // field's name before the reason, while the text at the field itself has the reason only.
    EXPECT_EQ(summary(), QStringList{QStringLiteral("DNS2: Invalid IP address format")});
    EXPECT_EQ(textOf("dns2Error"), QStringLiteral("Invalid IP address format"));
    EXPECT_TRUE(stage->property("saves").toList().isEmpty());
    tap(QStringLiteral("dnsTvCancel"));
    EXPECT_FALSE(dialog->property("visible").toBool());
    // Cancelling closes the dialog without emitting saved.
    EXPECT_TRUE(stage->property("saves").toList().isEmpty());

    open(true, QString(), QStringLiteral("223.5.5.5"));
    tap(QStringLiteral("dnsTvSave"));
    // Only DNS1 is listed, so the DNS2 reason from the earlier opening has not survived.
    EXPECT_EQ(summary(), QStringList{QStringLiteral("DNS1: DNS cannot be empty")});
}

// The same failing pair as on the TV, then a valid one. A failed save keeps the dialog open, and a
// successful one closes it and hands over both addresses.
TEST_F(DnsDialogView, OffATvEachReasonShowsUnderItsFieldAndAValidPairIsAnswered) {
    open(false, QStringLiteral("192.0.2.53"), QStringLiteral("https://d.example/dns-query"));
    EXPECT_EQ(textOf("dns1Current"), QStringLiteral("192.0.2.53"));
    tap(QStringLiteral("dnsSaveButton"));
    EXPECT_TRUE(dialog->property("visible").toBool());
    EXPECT_EQ(textOf("dns2Error"), QStringLiteral("Invalid IP address format"));
    // Off a TV the reason stands under the field and the summary stays out of sight.
    EXPECT_TRUE(summary().isEmpty());

    open(false, QStringLiteral("192.0.2.53"), QStringLiteral("223.5.5.5"));
    tap(QStringLiteral("dnsSaveButton"));
    EXPECT_FALSE(dialog->property("visible").toBool());
    // Exactly one entry, so the failed attempt before it emitted nothing.
    EXPECT_EQ(stage->property("saves").toList(), QVariantList{QStringLiteral("192.0.2.53|223.5.5.5")});
}
