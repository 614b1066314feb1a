// Without the desktop portal, the settings file and the ticket attachments are chosen in the
// toolkit's own dialog: the request it shows, what the caller reads from the chosen files, and the
// dialog as the root view draws it (or fails to).
#include "app/settings_file_dialogs.h"
#include "app/toolkit_file_dialog.h"
#include "app/view_dialogs.h"
#include "services/ui/dialog_service.h"
#include "core/async/shared_future.h"
#include "services/platform/desktop_files.h"
#include "services/platform/url_launcher.h"
#include "services/ui/snackbar_service.h"
#include "support/root_view_fixture.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QQmlAbstractUrlInterceptor>
#include <QQuickItem>
#include <QUrl>
#include <gtest/gtest.h>

using namespace qn;

namespace {

// No session bus at all: the portal cannot be asked (set before the bus is first reached).
void withoutSessionBus() { qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/qn-no-bus"); }

void write(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

} // namespace

TEST(ToolkitFileDialog, WithoutThePortalTheAttachmentsAreChosenInTheToolkitsDialogAndRead) {
    withoutSessionBus();
    test::TempDir dir;
    write(dir.path() + "/a.png", "png bytes");
    write(dir.path() + "/big.log", QByteArray(40, 'x'));
    ToolkitFileDialog dialog;
    DesktopFilePicker picker(16);
    picker.useFallback(&dialog);
    const SharedFuture<std::optional<QList<PickedFile>>> picked = share(picker.pickFiles({"png", "log"}));
    ASSERT_TRUE(test::pumpUntil([&] { return dialog.isOpen(); }));
    EXPECT_FALSE(dialog.saving());
    EXPECT_TRUE(dialog.multiple());
    EXPECT_EQ(dialog.nameFilters(), QStringList{"png, log (*.png *.PNG *.log *.LOG)"});
    dialog.accept(QVariantList{QUrl::fromLocalFile(dir.path() + "/a.png"), QUrl::fromLocalFile(dir.path() + "/big.log")});
    const std::optional<QList<PickedFile>> files = test::waitLong(picked);
    EXPECT_FALSE(dialog.isOpen());
    ASSERT_TRUE(files);
    ASSERT_EQ(files->size(), 2);
    EXPECT_EQ((*files)[0].name, "a.png");
    EXPECT_EQ((*files)[0].content, "png bytes");
    EXPECT_EQ((*files)[1].size, 40);  // read up to the limit and one byte more: seen as too large
    EXPECT_EQ((*files)[1].content.size(), 17);

    // Closing the dialog is a cancel, not a failure.
    const SharedFuture<std::optional<QList<PickedFile>>> cancelled = share(picker.pickFiles({"png"}));
    ASSERT_TRUE(test::pumpUntil([&] { return dialog.isOpen(); }));
    dialog.reject();
    EXPECT_FALSE(test::waitLong(cancelled).has_value());
}

TEST(ToolkitFileDialog, WithoutThePortalTheSettingsFileIsSavedAndOpenedThroughTheToolkitsDialog) {
    withoutSessionBus();
    test::TempDir dir;
    ToolkitFileDialog dialog;
    DesktopSettingsFileDialogs files(&dialog);
    const SharedFuture<std::optional<SavePathChoice>> saved = share(files.chooseSavePath("Export settings", "full-20261228.json"));
    ASSERT_TRUE(test::pumpUntil([&] { return dialog.isOpen(); }));
    EXPECT_TRUE(dialog.saving());
    EXPECT_EQ(dialog.title(), "Export settings");
    EXPECT_TRUE(dialog.proposedFile().toLocalFile().endsWith("/full-20261228.json"));
    // A second chooser while one is open is refused at once rather than queued.
    EXPECT_FALSE(test::runLong(dialog.chooseSavePath("again", "x.json")).has_value());
    dialog.accept(QVariantList{QUrl::fromLocalFile(dir.path() + "/mine.json")});
    const std::optional<SavePathChoice> choice = test::waitLong(saved);
    ASSERT_TRUE(choice);
    EXPECT_EQ(choice->path, dir.path() + "/mine.json");
    EXPECT_FALSE(choice->replaceAsked);  // the toolkit's dialog never asks: the export does

    // An import reads one file, under its own title, even when the dialog answers with two.
    write(dir.path() + "/mine.json", R"({"type":"full"})");
    write(dir.path() + "/other.json", R"({"type":"other"})");
    const SharedFuture<std::optional<QByteArray>> opened = share(files.chooseOpenFile("Import settings", 1024));
    ASSERT_TRUE(test::pumpUntil([&] { return dialog.isOpen(); }));
    EXPECT_FALSE(dialog.multiple());
    EXPECT_EQ(dialog.title(), "Import settings");
    dialog.accept(QVariantList{QUrl::fromLocalFile(dir.path() + "/mine.json"), QUrl::fromLocalFile(dir.path() + "/other.json")});
    EXPECT_EQ(test::waitLong(opened), std::optional<QByteArray>(R"({"type":"full"})"));
}

TEST(ToolkitFileDialog, WithoutThePortalOrADialogTheChooserFailsPlainly) {
    withoutSessionBus();
    DesktopFilePicker picker(16);
    EXPECT_THROW(test::runLong(picker.pickFiles({"png"})), PlatformFailure);
    DesktopSettingsFileDialogs files;
    EXPECT_THROW(test::runLong(files.chooseSavePath("Export", "a.json")), PlatformFailure);
}

// ---- the dialog host as the root view loads it

namespace {

// Hands the root view another file in place of the dialog host (a host that cannot load).
class HostReplacement final : public QQmlAbstractUrlInterceptor {
public:
    explicit HostReplacement(QUrl replacement) : _replacement(std::move(replacement)) {}
    QUrl intercept(const QUrl& url, DataType type) override {
        if (type == QmlFile && url.path().endsWith(QLatin1String("/ToolkitFileDialogHost.qml"))) return _replacement;
        return url;
    }

private:
    QUrl _replacement;
};

class ToolkitFileDialogHostTest : public test::RootViewFixture {
protected:
    ToolkitFileDialog& dialog() { return *root.views.fileDialog(); }
    // The drawn dialog is up once its buttons carry their names.
    bool drawn() {
        return test::pumpUntil([&] { return item(QStringLiteral("toolkitFileDialogAccept")) && item(QStringLiteral("toolkitFileDialogCancel")); });
    }
};

} // namespace

TEST_F(ToolkitFileDialogHostTest, TheRootViewDrawsTheToolkitsDialogAndItsButtonsAnswerTheRequest) {
    withoutSessionBus();
    ASSERT_TRUE(showRootView({1280, 800}));
    DesktopSettingsFileDialogs files(&dialog());

    // Export: the dialog proposes the file's name; Save answers with it in the shown folder.
    const SharedFuture<std::optional<SavePathChoice>> saved = share(files.chooseSavePath("Export settings", "full-20261228.json"));
    ASSERT_TRUE(drawn());
    QQuickItem* name = item(QStringLiteral("fileNameTextField"));
    ASSERT_NE(name, nullptr);
    EXPECT_TRUE(name->isVisible());
    EXPECT_EQ(name->property("text").toString(), "full-20261228.json");
    EXPECT_EQ(textOf(QStringLiteral("dialogTitleBarLabel")), "Export settings");
    EXPECT_EQ(textOf(QStringLiteral("toolkitFileDialogAccept")), "Save");
    tap(QStringLiteral("toolkitFileDialogAccept"));
    const std::optional<SavePathChoice> choice = test::waitLong(saved);
    ASSERT_TRUE(choice);
    EXPECT_EQ(choice->path, QDir(dialog().folder().toLocalFile()).filePath("full-20261228.json"));
    EXPECT_FALSE(dialog().isOpen());

    // Import: Cancel ends the request without a file, and the next request opens the dialog again.
    for (int round = 0; round < 2; ++round) {
        const SharedFuture<std::optional<QByteArray>> opened = share(files.chooseOpenFile("Import settings", 1024));
        ASSERT_TRUE(drawn()) << round;
        tap(QStringLiteral("toolkitFileDialogCancel"));
        EXPECT_FALSE(test::waitLong(opened).has_value());
        EXPECT_FALSE(dialog().isOpen());
        test::drainEvents();
    }
}

TEST_F(ToolkitFileDialogHostTest, AHostThatCannotLoadSaysSoAndEndsItsRequestEachTime) {
    withoutSessionBus();
    test::TempDir dir;
    write(dir.path() + "/BrokenHost.qml", "import QtQuick\nimport QuorbixNet.NotInstalled\nItem {}\n");
    HostReplacement replacement(QUrl::fromLocalFile(dir.path() + "/BrokenHost.qml"));
    engine.addUrlInterceptor(&replacement);
    ASSERT_TRUE(showRootView({1280, 800}));
    DesktopFilePicker picker(1024);
    picker.useFallback(&dialog());
    // Twice: a failed load must not leave the request open, or every later one would be refused.
    for (int round = 0; round < 2; ++round) {
        SnackbarService::instance().hide();
        root.clock.advance(5000);  // past the message line's window for repeats
        const SharedFuture<std::optional<QList<PickedFile>>> picked = share(picker.pickFiles({"png"}));
        EXPECT_FALSE(test::waitLong(picked).has_value()) << round;
        EXPECT_FALSE(dialog().isOpen());
        EXPECT_TRUE(SnackbarService::instance().visible());
        EXPECT_EQ(SnackbarService::instance().text(),
                  "The file chooser could not open on this desktop, so nothing was changed. Install the desktop portal "
                  "(xdg-desktop-portal) and try again.");
    }
    engine.removeUrlInterceptor(&replacement);
}

namespace {

// A home of the test's own for the dialog's folder, put back afterwards.
class TemporaryHome {
public:
    explicit TemporaryHome(const QString& home) : _home(qgetenv("HOME")), _config(qgetenv("XDG_CONFIG_HOME")) {
        qputenv("HOME", home.toLocal8Bit());
        qunsetenv("XDG_CONFIG_HOME");
    }
    ~TemporaryHome() {
        qputenv("HOME", _home);
        if (_config.isEmpty()) qunsetenv("XDG_CONFIG_HOME");
        else qputenv("XDG_CONFIG_HOME", _config);
    }

private:
    QByteArray _home, _config;
};

} // namespace

TEST_F(ToolkitFileDialogHostTest, TheHighlightedRowIsTheChosenFileAndAReplaceIsAskedInTheWindow) {
    withoutSessionBus();
    test::TempDir home;
    const TemporaryHome at(home.path());
    ASSERT_TRUE(QDir(home.path()).mkpath("Documents"));
    write(home.path() + "/Documents/a.json", R"({"a":1})");
    write(home.path() + "/Documents/b.json", R"({"b":2})");
    ASSERT_TRUE(showRootView({1280, 800}));
    // The window's dialog service, as the application installs it.
    installViewServices(window);
    struct Uninstall {
        ~Uninstall() {
            while (ViewDialogService::instance()->isOpen()) ViewDialogService::instance()->dismiss();
            ViewDialogService::instance()->setHostWindow(nullptr);
            DialogService::setCurrent(nullptr);
        }
    } uninstall;
    DesktopSettingsFileDialogs files(&dialog());

    const SharedFuture<std::optional<QByteArray>> opened = share(files.chooseOpenFile("Import settings", 1024));
    ASSERT_TRUE(drawn());
    ASSERT_TRUE(test::pumpUntil([&] { return item(QStringLiteral("fileDialogDelegate1")) != nullptr; }));
    QQuickItem* first = item(QStringLiteral("fileDialogDelegate0"));
    ASSERT_NE(first, nullptr);
    // A row that looks chosen is chosen: Open can take it.
    EXPECT_TRUE(first->property("highlighted").toBool());
    EXPECT_TRUE(test::pumpUntil([&] { return item(QStringLiteral("toolkitFileDialogAccept"))->isEnabled(); }));
    tap(QStringLiteral("fileDialogDelegate1"));
    EXPECT_TRUE(item(QStringLiteral("fileDialogDelegate1"))->property("highlighted").toBool());
    tap(QStringLiteral("toolkitFileDialogAccept"));
    EXPECT_EQ(test::waitLong(opened), std::optional<QByteArray>(R"({"b":2})"));

    // The question before a file is replaced, in the person's window: Cancel keeps it, Replace agrees.
    for (const bool agree : {false, true}) {
        const SharedFuture<bool> asked = share(files.confirmReplace("a.json"));
        ASSERT_TRUE(popupShown(QStringLiteral("premiumDialog")));
        EXPECT_EQ(textOf(QStringLiteral("premiumDialogTitle")), "Replace the existing file?");
        EXPECT_TRUE(textOf(QStringLiteral("premiumDialogMessage")).contains("a.json"));
        tap(agree ? QStringLiteral("premiumDialogAction1") : QStringLiteral("premiumDialogAction0"));
        EXPECT_EQ(test::waitLong(asked), agree);
        ASSERT_FALSE(popupShown(QStringLiteral("premiumDialog")));
    }
}
