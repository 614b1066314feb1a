// The update dialog as the root view draws it: nothing found closes it at once; a found update (the
// platform chosen by the test) shows its versions and notes, downloads with the cancel button and
// opens note links only over https.
#include "app/root_view.h"
#include "components/dialogs/update_dialog.h"
#include "controllers/locale_controller.h"
#include "core/async/shared_future.h"
#include "core/config/build_config.h"
#include "core/http/bootstrap_http_client.h"
#include "core/http/http_client.h"
#include "fake_account_server.h"
#include "services/account/notification_poll_service.h"
#include "services/update/update_service.h"
#include "support/fake_clock.h"
#include "support/root_view_fixture.h"
#include "support/temp_dir.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace qn;

namespace {

const QByteArray kAsset("release bytes");

// Holds each download until the test releases or the user cancels it.
class HeldDownloads final : public HttpTransport {
public:
    Task<HttpResponse> send(HttpRequest request) override {
        urls.append(request.url.toString());
        Completer<void> gate;
        _gate = gate;
        const SharedFuture<void> released = gate.future();
        const CancellationToken token = request.cancelToken;
        const int id = token.onCancel([gate]() mutable { gate.complete(); });
        co_await released;
        token.removeCallback(id);
        if (token.isCancelled()) throw OperationCancelled();
        HttpResponse response;
        response.status = 200;
        response.body = kAsset;
        co_return response;
    }
    void release() {
        if (_gate) _gate->complete();
    }
    QStringList urls;

private:
    std::optional<Completer<void>> _gate;
};

class UpdateDialogView : public test::RootViewFixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(showRootView({1280, 800}, Navigator::Route::Login));
        ASSERT_TRUE(downloads.isValid());
        UpdateService::Deps d;
        d.clock = &root.clock;
        d.http = http;
        d.appVersion = QStringLiteral("1.9.0");
        d.downloadDir = downloads.path() + QStringLiteral("/updates");
        d.notice = [this](UpdateNotice n, const QString&) { notices.append(n); };
        updates = std::make_unique<UpdateService>(d);
        UpdateDialog::instance()->setService(updates.get());
        UpdateDialog::instance()->setLinkOpener([this](const QUrl& url) {
            opened.append(url.toString());
            return true;
        });
        test::drainEvents();
    }
    void TearDown() override {
        UpdateDialog::instance()->close();
        UpdateDialog::instance()->setService(&root.services.updates());
        UpdateDialog::instance()->setLinkOpener({});
        http->release();
        test::drainEvents();
    }
    bool shown(const QString& name) {
        if (QQuickItem* target = item(name)) return target->isVisible();
        return popupShown(name);  // the dialog itself is a popup, not an item
    }
    void tap(const QString& name) {
        ASSERT_TRUE(shown(name)) << name.toStdString();
        RootViewFixture::tap(name);
    }
    UpdateInfo found(qint64 size) {
        UpdateInfo info;
        info.version = QStringLiteral("2.1.0");
        info.downloadUrl = QStringLiteral("https://github.com/quorbixvpn/quorbixnet/releases/download/v2.1.0/QuorbixNet-2.1.0.AppImage");
        info.releaseNotes = QStringLiteral("Fixes:\n\n- Faster [connect](https://notes.example.test/connect)\n- ![chart](https://img.example.test/a.png) "
                                           "<script>alert(1)</script><img src=\"https://img.example.test/b.png\">");
        info.size = size;
        info.sha256 = QString::fromLatin1(QCryptographicHash::hash(kAsset, QCryptographicHash::Sha256).toHex());
        return info;
    }

    qn::test::TempDir downloads;
    std::shared_ptr<HeldDownloads> http = std::make_shared<HeldDownloads>();
    std::unique_ptr<UpdateService> updates;
    QList<UpdateNotice> notices;
    QStringList opened;
};

} // namespace

TEST_F(UpdateDialogView, NothingFoundClosesAtOnceAndAnUpdateNotificationTapOpensAFoundOne) {
    // Nothing found, as always on the Linux desktop: opened from a tapped update notification, it
    // closes before it is seen.
    root.services.notificationPoll().emitTap({NotificationCategory::appUpdates, QStringLiteral("2.1.0"), false});
    test::drainEvents();
    EXPECT_FALSE(UpdateDialog::instance()->isOpen());
    EXPECT_FALSE(shown(QStringLiteral("updateDialog")));

    updates->setUpdateInfoForTest(found(0));
    root.services.notificationPoll().emitTap({NotificationCategory::appUpdates, QStringLiteral("2.1.0"), false});
    test::drainEvents();
    ASSERT_TRUE(shown(QStringLiteral("updateDialog")));
    EXPECT_EQ(RootView::instance()->navigator().current(), Navigator::Route::Login);
    EXPECT_EQ(textOf(QStringLiteral("updateDialogTitle")), "Update Available");
    EXPECT_EQ(textOf(QStringLiteral("updateDialogVersionLine")), "Version 2.1.0");
    EXPECT_EQ(textOf(QStringLiteral("updateDialogCurrentVersion")), "1.9.0");
    EXPECT_EQ(textOf(QStringLiteral("updateDialogNewVersion")), "2.1.0");

    // The notes keep their text and link; images and scripts are gone, so showing them fetches nothing.
    const QString notes = textOf(QStringLiteral("updateDialogNotes"));
    EXPECT_TRUE(notes.contains("Faster")) << notes.toStdString();
    EXPECT_TRUE(notes.contains("<a href=\"https://notes.example.test/connect\">")) << notes.toStdString();
    EXPECT_FALSE(notes.contains("img", Qt::CaseInsensitive)) << notes.toStdString();
    EXPECT_FALSE(notes.contains("script", Qt::CaseInsensitive)) << notes.toStdString();

    tap(QStringLiteral("updateDialogLater"));
    EXPECT_FALSE(shown(QStringLiteral("updateDialog")));
    EXPECT_TRUE(http->urls.isEmpty());
}

TEST_F(UpdateDialogView, DownloadShowsProgressCancelBringsTheButtonsBackAndACompleteDownloadIsKept) {
    updates->setUpdateInfoForTest(found(2 * 1024 * 1024));
    UpdateDialog::instance()->show();
    test::drainEvents();
    ASSERT_TRUE(shown(QStringLiteral("updateDialog")));
    EXPECT_FALSE(shown(QStringLiteral("updateDialogProgress")));
    EXPECT_EQ(textOf(QStringLiteral("updateDialogUpdate")), "Download & Install");

    tap(QStringLiteral("updateDialogUpdate"));
    ASSERT_EQ(http->urls.size(), 1);
    EXPECT_TRUE(shown(QStringLiteral("updateDialog")));  // stays open for the progress
    EXPECT_TRUE(shown(QStringLiteral("updateDialogProgress")));
    EXPECT_EQ(textOf(QStringLiteral("updateDialogPercent")), "0%");
    EXPECT_EQ(textOf(QStringLiteral("updateDialogBytes")), "0 B / 2.0 MB");
    EXPECT_TRUE(shown(QStringLiteral("updateDialogCancel")));
    EXPECT_FALSE(shown(QStringLiteral("updateDialogLater")));
    EXPECT_FALSE(shown(QStringLiteral("updateDialogUpdate")));

    tap(QStringLiteral("updateDialogCancel"));
    ASSERT_TRUE(test::pumpUntil([&] { return !updates->isDownloading(); }));
    test::drainEvents();
    EXPECT_EQ(http->urls.size(), 1);  // the direct address is not tried after a cancel
    EXPECT_EQ(notices, QList<UpdateNotice>{UpdateNotice::downloadCancelled});
    EXPECT_TRUE(shown(QStringLiteral("updateDialog")));
    EXPECT_TRUE(shown(QStringLiteral("updateDialogLater")));
    EXPECT_TRUE(shown(QStringLiteral("updateDialogUpdate")));
    EXPECT_FALSE(shown(QStringLiteral("updateDialogProgress")));

    // Again, to the end: the verified file stays, the progress closes.
    tap(QStringLiteral("updateDialogUpdate"));
    http->release();
    ASSERT_TRUE(test::pumpUntil([&] { return !updates->isDownloading(); }));
    EXPECT_EQ(notices.size(), 1);
    QFile file(downloads.path() + QStringLiteral("/updates/QuorbixNet-2.1.0.AppImage"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), kAsset);
}

TEST_F(UpdateDialogView, NoteLinksOpenOnlyOverHttpsWithAHostAndSizesReadAsTheUserExpects) {
    struct Link {
        const char* link;
        bool opens;
    };
    const Link links[] = {
        {"https://notes.example.test/connect", true},
        {"http://notes.example.test/connect", false},
        {"javascript:alert(1)", false},
        {"file:///etc/passwd", false},
        {"https:///no-host", false},
        {"", false},
    };
    for (const Link& l : links) {
        SCOPED_TRACE(l.link);
        opened.clear();
        EXPECT_EQ(UpdateDialog::instance()->openLink(QString::fromLatin1(l.link)), l.opens);
        EXPECT_EQ(opened.size(), l.opens ? 1 : 0);
    }

    const std::pair<qint64, const char*> sizes[] = {
        {0, "0 B"}, {1023, "1023 B"}, {1024, "1.0 KB"}, {1048575, "1024.0 KB"}, {1048576, "1.0 MB"}, {157286400, "150.0 MB"},
    };
    for (const auto& [bytes, text] : sizes) EXPECT_EQ(UpdateDialog::formatBytes(bytes), QString::fromLatin1(text)) << bytes;

    // A size of 0 hides the byte line but keeps the percentage.
    updates->setUpdateInfoForTest(found(0));
    UpdateDialog::instance()->show();
    test::drainEvents();
    tap(QStringLiteral("updateDialogUpdate"));
    EXPECT_TRUE(shown(QStringLiteral("updateDialogPercent")));
    EXPECT_FALSE(shown(QStringLiteral("updateDialogBytes")));
}

// The progress the dialog shows comes from the bytes that really arrive from the server.
class UpdateDialogProgress : public ::testing::Test {
protected:
    void SetUp() override {
        BuildConfig::overrideForTests(fake::FakeAccountServer::trustOverlay());
        ASSERT_TRUE(server.start());
        ASSERT_TRUE(downloads.isValid());
        UpdateService::Deps d;
        d.clock = &clock;
        d.http = std::make_shared<HttpClient>(HttpClientFactory::clientOptions(Clock::system(), 5000));
        d.appVersion = QStringLiteral("1.9.0");
        d.downloadDir = downloads.path() + QStringLiteral("/updates");
        d.notice = [this](UpdateNotice n, const QString&) { notices.append(n); };
        updates = std::make_unique<UpdateService>(d);
        dialog.setService(updates.get());
        QObject::connect(&dialog, &UpdateDialog::progressChanged, &dialog, [this] {
            if (dialog.downloading()) seen.append(dialog.progress());
        });
    }
    void TearDown() override {
        test::drainEvents();
        updates.reset();
        BuildConfig::reset();
    }
    // A body of `size` bytes with its length announced: written at once, or made up as the socket
    // drains (its bytes then unknown here, so only for a download that is cancelled).
    UpdateInfo serve(qint64 size, bool streamed = false) {
        const fake::FakeResponse body = streamed ? fake::FakeResponse::streamed(size, true)
                                                 : fake::FakeResponse::text(QByteArray(size, 'q'), 200, "application/octet-stream");
        server.respond("/dl/QuorbixNet-2.1.0.AppImage", body);
        UpdateInfo info;
        info.version = QStringLiteral("2.1.0");
        info.downloadUrl = server.origin() + QStringLiteral("/dl/QuorbixNet-2.1.0.AppImage");
        info.size = size;
        info.sha256 = QString::fromLatin1(QCryptographicHash::hash(QByteArray(size, 'q'), QCryptographicHash::Sha256).toHex());
        return info;
    }

    FakeClock clock{1'800'000'000'000};
    fake::FakeAccountServer server;
    qn::test::TempDir downloads;
    std::unique_ptr<UpdateService> updates;
    UpdateDialog dialog{nullptr};
    QList<double> seen;
    QList<UpdateNotice> notices;
};

TEST_F(UpdateDialogProgress, RisesWithTheArrivingBytesAndEndsAtOne) {
    constexpr qint64 kSize = 6 * 1024 * 1024;
    updates->setUpdateInfoForTest(serve(kSize));
    dialog.show();
    dialog.update();
    ASSERT_TRUE(test::pumpUntil([&] { return !updates->isDownloading(); }));
    EXPECT_TRUE(notices.isEmpty()) << int(notices.value(0));
    EXPECT_EQ(QFileInfo(downloads.path() + QStringLiteral("/updates/QuorbixNet-2.1.0.AppImage")).size(), kSize);

    // Several steps between the start and the end, never going back, the last one whole.
    ASSERT_GE(seen.size(), 4) << "only " << seen.size() << " progress values";
    EXPECT_EQ(seen.first(), 0.0);
    EXPECT_EQ(seen.last(), 1.0);
    int between = 0;
    for (int i = 1; i < seen.size(); ++i) {
        EXPECT_GE(seen[i], seen[i - 1]) << "step " << i;
        if (seen[i] > 0.0 && seen[i] < 1.0) ++between;
    }
    EXPECT_GE(between, 2);
    // Whole percents only: a fast link does not flood the view.
    EXPECT_LE(seen.size(), 103);
}

TEST_F(UpdateDialogProgress, ACancelledDownloadStopsAndLeavesNoFile) {
    constexpr qint64 kSize = 64 * 1024 * 1024;
    updates->setUpdateInfoForTest(serve(kSize, true));
    dialog.show();
    dialog.update();
    ASSERT_TRUE(test::pumpUntil([&] { return dialog.progress() > 0.0; }));
    dialog.cancelDownload();
    ASSERT_TRUE(test::pumpUntil([&] { return !updates->isDownloading(); }));
    const int values = seen.size();
    test::drainEvents();
    EXPECT_EQ(seen.size(), values) << "no progress after the cancel";
    EXPECT_EQ(notices, QList<UpdateNotice>{UpdateNotice::downloadCancelled});
    EXPECT_EQ(dialog.progress(), 0.0);
    EXPECT_LT(seen.last(), 1.0);
    EXPECT_FALSE(QFile::exists(downloads.path() + QStringLiteral("/updates/QuorbixNet-2.1.0.AppImage")));
    EXPECT_TRUE(dialog.isOpen());
}

