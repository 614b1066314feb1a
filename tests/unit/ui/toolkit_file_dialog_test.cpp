// Without the desktop portal, the settings file and the ticket attachments are chosen in the
// toolkit's own dialog: the request it shows, and what the caller reads from the chosen files.
#include "app/settings_file_dialogs.h"
#include "app/toolkit_file_dialog.h"
#include "core/async/shared_future.h"
#include "services/platform/desktop_files.h"
#include "services/platform/url_launcher.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

#include <QFile>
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
    const SharedFuture<std::optional<QString>> saved = share(files.chooseSavePath("Export settings", "full-20261228.json"));
    ASSERT_TRUE(test::pumpUntil([&] { return dialog.isOpen(); }));
    EXPECT_TRUE(dialog.saving());
    EXPECT_EQ(dialog.title(), "Export settings");
    EXPECT_TRUE(dialog.proposedFile().toLocalFile().endsWith("/full-20261228.json"));
    // A second chooser while one is open is refused at once rather than queued.
    EXPECT_FALSE(test::runLong(dialog.chooseSavePath("again", "x.json")).has_value());
    dialog.accept(QVariantList{QUrl::fromLocalFile(dir.path() + "/mine.json")});
    EXPECT_EQ(test::waitLong(saved), std::optional<QString>(dir.path() + "/mine.json"));

    write(dir.path() + "/mine.json", R"({"type":"full"})");
    const SharedFuture<std::optional<QByteArray>> opened = share(files.chooseOpenFile("Import settings", 1024));
    ASSERT_TRUE(test::pumpUntil([&] { return dialog.isOpen(); }));
    dialog.accept(QUrl::fromLocalFile(dir.path() + "/mine.json"));
    EXPECT_EQ(test::waitLong(opened), std::optional<QByteArray>(R"({"type":"full"})"));
}

TEST(ToolkitFileDialog, WithoutThePortalOrADialogTheChooserFailsPlainly) {
    withoutSessionBus();
    DesktopFilePicker picker(16);
    EXPECT_THROW(test::runLong(picker.pickFiles({"png"})), PlatformFailure);
    DesktopSettingsFileDialogs files;
    EXPECT_THROW(test::runLong(files.chooseSavePath("Export", "a.json")), PlatformFailure);
}
