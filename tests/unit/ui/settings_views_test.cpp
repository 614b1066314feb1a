// Settings views as a user meets them: a switch forced by the remote configuration (as the rules
// tab's Block ads row shows it) and the DNS dialog after a failed Save, on a TV and off one.
#include "support/root_view_fixture.h"

#include <QQuickItem>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>

using namespace qn;

namespace {

// Drives two settings controls through small QML stages built from strings, reading the outcome
// back from the items' properties. Each fixture's SetUp hands its stage text to the shared load(),
// which shows the root view and puts the stage up alone; tests then tap items by object name. What
// the QML signals report is collected in an array on the stage (toggles or saves), so a test can
// check both that a signal came and that none did. The DNS tests must go through open() before
// tapping, since it waits for the dialog to settle.
const char* kLockedRowStage = R"QML(
import QtQuick
import QuorbixNet
Rectangle {
    id: stage
    color: AppTheme.backgroundColor
    property var toggles: []
    SettingsToggleRow {
        objectName: "blockAdsRow"
        width: 390
        title: "Block ads"
        subtitle: "Filters ad domains"
        locked: true
        lockLabel: "Managed by administrator: policy"
        onToggled: on => { stage.toggles.push(on); checked = on }
    }
}
)QML";

const char* kDnsStage = R"QML(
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

class SettingsViewFixture : public test::RootViewFixture {
protected:
    // A failed ASSERT leaves only this helper, not the SetUp that called it, so a caller that goes
    // on to use the stage has to allow for null.
    void load(const char* qml) {
        ASSERT_TRUE(showRootView({1920, 1080}));
        stage = addStageAlone(qml, QStringLiteral("qrc:/test/SettingsViewStage.qml"));
        ASSERT_NE(stage, nullptr);
    }
    void TearDown() override {
        // Deleting null does nothing, so this also holds after a load that failed before the stage
        // was made.
        delete stage;
        test::drainEvents();
    }
    QQuickItem* stage = nullptr;
};

class SettingsLockedRow : public SettingsViewFixture {
protected:
    void SetUp() override { load(kLockedRowStage); }
    // A shown text item reading exactly `text`.
    bool showsText(const QString& text, QQuickItem* from) const {
        // An item without a text property yields an empty string here and cannot match a caption.
        // isVisible() is also false under a hidden parent.
        if (from->isVisible() && from->property("text").toString() == text && from->width() > 0) return true;
        for (QQuickItem* child : from->childItems())
            if (showsText(text, child)) return true;
        return false;
    }
};

class DnsDialogView : public SettingsViewFixture {
protected:
    void SetUp() override {
        load(kDnsStage);
        // The dialog is kept as a plain QObject and reached through its properties and openWith.
        dialog = stage ? stage->findChild<QObject*>(QStringLiteral("dnsDialog")) : nullptr;
        ASSERT_NE(dialog, nullptr);
    }
    // Sets the layout before opening, then waits for that layout's own save button. A timeout is
    // recorded without ending the test.
    void open(bool tv, const QString& dns1, const QString& dns2) {
        dialog->setProperty("tv", tv);
        QMetaObject::invokeMethod(dialog, "openWith", Q_ARG(QVariant, dns1), Q_ARG(QVariant, dns2));
        // Taps land once the dialog has come in and grown to hold its buttons.
        const QString save = tv ? QStringLiteral("dnsTvSave") : QStringLiteral("dnsSaveButton");
        EXPECT_TRUE(test::pumpUntil([&] {
            QQuickItem* button = item(save);
            // The button is looked up again on every pass, since it may not exist yet while the
            // dialog is opening.
            if (!dialog->property("opened").toBool() || !button) return false;
            const QRectF box(dialog->property("x").toReal(), dialog->property("y").toReal(), dialog->property("width").toReal(),
                             dialog->property("height").toReal());
            // The button is mapped to scene coordinates while the box uses the dialog's own x and
            // y, so the two compare only if the dialog's parent starts at the scene's origin.
            const QRectF face = button->mapRectToScene(QRectF(0, 0, button->width(), button->height()));
            return face.height() > 0 && box.contains(face);
        }));
    }
    bool closes() {
        // Waits on visible rather than opened, because a popup stays visible until its exit
        // transition has ended.
        return test::pumpUntil([this] { return !dialog->property("visible").toBool(); });
    }
    // A missing or hidden item reads as empty, so matching a non-empty message also proves it is
    // on screen.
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
        // A std::function because the lambda calls itself. Parents come before their children, so
        // lines follow the item tree.
        std::function<void(QQuickItem*)> walk = [&](QQuickItem* i) {
            // Checks that the property exists, so plain containers add no line, while a visible
            // but empty text adds an empty one and would break an exact comparison.
            if (i->isVisible() && i->metaObject()->indexOfProperty("text") >= 0) lines << i->property("text").toString();
            for (QQuickItem* c : i->childItems()) walk(c);
        };
        walk(box);
        return lines;
    }
    QObject* dialog = nullptr;
};

} // namespace

TEST_F(SettingsLockedRow, AForcedSwitchIsDimmedIgnoresTapsAndSaysWhyUntilReleased) {
    QQuickItem* row = item(QStringLiteral("blockAdsRow"), stage);
    ASSERT_NE(row, nullptr);
    const QString caption = QStringLiteral("Managed by administrator: policy");
    EXPECT_DOUBLE_EQ(row->opacity(), 0.72);
    EXPECT_TRUE(showsText(caption, row));
    tap(QStringLiteral("blockAdsRowSwitch"), stage);
    EXPECT_TRUE(stage->property("toggles").toList().isEmpty());
    EXPECT_FALSE(row->property("checked").toBool());

    // A revision that releases the key unlocks the row on screen.
    row->setProperty("locked", false);
    test::drainEvents();
    EXPECT_DOUBLE_EQ(row->opacity(), 1.0);
    EXPECT_FALSE(showsText(caption, row));
    tap(QStringLiteral("blockAdsRowSwitch"), stage);
    // Exactly one entry: the tap made while locked was neither recorded then nor delivered after
    // the release.
    EXPECT_EQ(stage->property("toggles").toList(), QVariantList{true});
    EXPECT_TRUE(row->property("checked").toBool());
}

TEST_F(DnsDialogView, OnATvTheTypedAddressIsTheShownOptionAndAFailedSaveIsSummedUp) {
    // The first address is valid and the second is a URL, so only DNS2 may appear in the summary.
    open(true, QStringLiteral("192.0.2.53"), QStringLiteral("https://d.example/dns-query"));
    ASSERT_TRUE(dialog->property("visible").toBool());
    QQuickItem* selector = item(QStringLiteral("dns1FieldTvSelector"));
    ASSERT_NE(selector, nullptr);
    EXPECT_EQ(selector->property("displayText").toString(), QStringLiteral("192.0.2.53"));
    EXPECT_EQ(selector->property("hint").toString(), QStringLiteral("Custom DNS"));
    EXPECT_FALSE(shown("dnsSaveButton"));

    tap(QStringLiteral("dnsTvSave"));
    EXPECT_TRUE(dialog->property("visible").toBool());
    EXPECT_EQ(summary(), QStringList{QStringLiteral("DNS2: Invalid IP address format")});
    EXPECT_EQ(textOf("dns2Error"), QStringLiteral("Invalid IP address format"));
    EXPECT_TRUE(stage->property("saves").toList().isEmpty());
    tap(QStringLiteral("dnsTvCancel"));
    EXPECT_TRUE(closes());
    EXPECT_TRUE(stage->property("saves").toList().isEmpty());

    // With the faults swapped, the single DNS1 line also shows that the DNS2 message of the
    // previous opening is gone.
    open(true, QString(), QStringLiteral("223.5.5.5"));
    tap(QStringLiteral("dnsTvSave"));
    EXPECT_EQ(summary(), QStringList{QStringLiteral("DNS1: DNS cannot be empty")});
}

TEST_F(DnsDialogView, OffATvEachReasonShowsUnderItsFieldAndAValidPairIsAnswered) {
    open(false, QStringLiteral("192.0.2.53"), QStringLiteral("https://d.example/dns-query"));
    EXPECT_EQ(textOf("dns1Current"), QStringLiteral("192.0.2.53"));
    tap(QStringLiteral("dnsSaveButton"));
    EXPECT_TRUE(dialog->property("visible").toBool());
    EXPECT_EQ(textOf("dns2Error"), QStringLiteral("Invalid IP address format"));
    // The summary belongs to the TV layout; here the reason stands under the field alone.
    EXPECT_TRUE(summary().isEmpty());

    // The refused save left the dialog showing, so this call refills an open dialog.
    open(false, QStringLiteral("192.0.2.53"), QStringLiteral("223.5.5.5"));
    tap(QStringLiteral("dnsSaveButton"));
    EXPECT_TRUE(closes());
    // A single pair shows that the earlier refused save reported nothing.
    EXPECT_EQ(stage->property("saves").toList(), QVariantList{QStringLiteral("192.0.2.53|223.5.5.5")});
}
