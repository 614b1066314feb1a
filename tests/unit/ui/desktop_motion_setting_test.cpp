// The desktop's animation setting, read through the settings portal: this program runs itself
// again under dbus-run-session on a bus of its own, where a portal of the test's own (on a second
// connection) answers what each case gives, or is not there at all.
#include "support/child_run.h"
#include "theme/app_theme.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusVariant>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace qn;

namespace {

bool inChild() { return qEnvironmentVariable("QN_MOTION_PORTAL_CHILD") == QLatin1String("1"); }

class FakeSettingsPortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    QVariant answer;
    QStringList asked;
public slots:
    QDBusVariant Read(const QString& space, const QString& key) {
        asked << space + QLatin1Char(' ') + key;
        return QDBusVariant(answer);
    }
};

// Whether the theme says reduced motion once the read has had its answer (or its error).
bool readsAsReduced(bool before) {
    AppTheme* theme = AppTheme::instance();
    theme->setReducedMotion(before);
    theme->followDesktopMotionSetting();
    // The answer comes on the event loop; a read that changes nothing is waited out.
    (void)QTest::qWaitFor([&] { return theme->reducedMotion() != before; }, 1500);
    return theme->reducedMotion();
}

TEST(DesktopMotionSetting, TheDesktopsAnimationSwitchDecidesReducedMotion) {
    if (!inChild()) {
        if (QStandardPaths::findExecutable("dbus-run-session").isEmpty()) GTEST_SKIP() << "dbus-run-session not installed";
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QN_MOTION_PORTAL_CHILD", "1");
        // A bus that activates nothing: no portal of this machine's may answer in the test's place.
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        QFile config(dir.filePath("session.conf"));
        ASSERT_TRUE(config.open(QIODevice::WriteOnly));
        config.write("<busconfig><type>session</type><listen>unix:dir=" + dir.path().toUtf8() +
                     "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                     "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>");
        config.close();
        test::expectChildPassed(test::runThisProgram("DesktopMotionSetting.TheDesktopsAnimationSwitchDecidesReducedMotion",
                                                     env, {"dbus-run-session", "--config-file=" + config.fileName(), "--"}));
        return;
    }
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected());
    // Without a portal the animations stay as they were.
    EXPECT_FALSE(readsAsReduced(false));

    QDBusConnection portalBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-portal"));
    FakeSettingsPortal portal;
    ASSERT_TRUE(portalBus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(portalBus.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
    struct Case {
        const char* what;
        QVariant answer;
        bool before, reduced;
    };
    const Case cases[] = {
        {"animations off, wrapped twice as the portal sends it", QVariant::fromValue(QDBusVariant(false)), false, true},
        {"animations on, wrapped once", QVariant(true), true, false},
        {"animations off, wrapped once", QVariant(false), false, true},
        {"not a switch: left as it was", QVariant(QStringLiteral("false")), false, false},
        {"not a switch, reduced before: left as it was", QVariant(0), true, true},
    };
    for (const Case& c : cases) {
        portal.answer = c.answer;
        EXPECT_EQ(readsAsReduced(c.before), c.reduced) << c.what;
    }
    EXPECT_EQ(portal.asked.value(0), "org.gnome.desktop.interface enable-animations");
    AppTheme::instance()->setReducedMotion(false);
    portalBus.unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
    QDBusConnection::disconnectFromBus(QStringLiteral("fake-portal"));
}

} // namespace

#include "desktop_motion_setting_test.moc"
