/*
 * Asks the user where to save or open the settings file and whether an existing file may be
 * replaced. Saving goes over the session bus in two waits, first for the portal's reply to the
 * call and then for a Response signal that carries the chosen URIs. Without a bus, or on an error
 * reply, saveWithFallback asks instead. The flag in SavePathChoice tells the caller whether the
 * replace question has already been put. Opening is left to a DesktopFilePicker, which is given
 * the same fallback.
 */
#include "app/settings_file_dialogs.h"

#include "app/l10n_qml.h"
#include "app_localizations.h"
#include "core/async/shared_future.h"
#include "services/ui/dialog_service.h"
#include "services/platform/desktop_files.h"
#include "services/platform/url_launcher.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QRandomGenerator>
#include <QUrl>

namespace qn {

namespace {
constexpr const char* kPortalService = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kRequestInterface = "org.freedesktop.portal.Request";
} // namespace

Task<std::optional<SavePathChoice>> DesktopSettingsFileDialogs::chooseSavePath(QString title, QString proposedName) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        std::optional<SavePathChoice> path = co_await saveWithFallback(title, proposedName);
        co_return path;
    }
    // The letters in front keep the token from starting with a digit; it ends up as the last
    // element of a D-Bus object path.
    const QString token = QStringLiteral("qn%1").arg(QRandomGenerator::global()->generate());
    // The request path holds the caller's unique bus name without its colon and with dots as
    // underscores: ":1.42" becomes "1_42", so token "qn7" gives ".../request/1_42/qn7".
    QString sender = bus.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    const QString requestPath = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);

    detail::PortalResponse response;
    // Subscribed before the call goes out, so an early Response is not missed. The receiver lives
    // in this coroutine's frame, hence the matching disconnect on both ways out.
    bus.connect(QString::fromLatin1(kPortalService), requestPath, QString::fromLatin1(kRequestInterface),
                QStringLiteral("Response"), &response, SLOT(onResponse(uint, QVariantMap)));
    QVariantMap options;
    // Must be the same token as in requestPath, or the portal answers on a path nobody listens to.
    options.insert(QStringLiteral("handle_token"), token);
    // The proposed name carries the ".json" suffix, so the chooser's replace question covers the final name.
    options.insert(QStringLiteral("current_name"), proposedName);
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kPortalService), QString::fromLatin1(kPortalPath),
                                                       QStringLiteral("org.freedesktop.portal.FileChooser"),
                                                       QStringLiteral("SaveFile"));
    call << QString() << title << options;
    Completer<QDBusMessage> sent;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    // The lambda runs inside the watcher's own signal, so the watcher is released with deleteLater
    // rather than deleted on the spot.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, this, [sent, watcher]() mutable {
        sent.complete(watcher->reply());
        watcher->deleteLater();
    });
    const SharedFuture<QDBusMessage> sentFuture = sent.future();
    const QDBusMessage reply = co_await sentFuture;
    // A normal reply only means the request was taken; the user's answer comes later as the
    // signal. An error reply means no chooser will answer, so the fallback asks.
    if (reply.type() != QDBusMessage::ReplyMessage) {
        bus.disconnect(QString::fromLatin1(kPortalService), requestPath, QString::fromLatin1(kRequestInterface),
                       QStringLiteral("Response"), &response, SLOT(onResponse(uint, QVariantMap)));
        std::optional<SavePathChoice> path = co_await saveWithFallback(title, proposedName);
        co_return path;
    }
    const SharedFuture<std::optional<QStringList>> answer = response.done.future();
    const std::optional<QStringList> uris = co_await answer;
    bus.disconnect(QString::fromLatin1(kPortalService), requestPath, QString::fromLatin1(kRequestInterface),
                   QStringLiteral("Response"), &response, SLOT(onResponse(uint, QVariantMap)));
    // No answer and an empty list both count as nothing chosen, and so does a URI that names no
    // local file.
    if (!uris || uris->isEmpty()) co_return std::nullopt;
    const QUrl url(uris->first());
    if (!url.isLocalFile()) co_return std::nullopt;
    // The portal's chooser asks itself before it answers with a file that exists.
    co_return SavePathChoice{url.toLocalFile(), true};
}

Task<std::optional<SavePathChoice>> DesktopSettingsFileDialogs::saveWithFallback(QString title, QString proposedName) {
    // A missing fallback is raised as a failure, because nullopt already stands for a user who
    // chose nothing.
    if (!_fallback) throw PlatformFailure(QString());
    const std::optional<QString> path = co_await _fallback->chooseSavePath(title, proposedName);
    if (!path) co_return std::nullopt;
    // The toolkit's dialog replaces without asking: the export asks.
    co_return SavePathChoice{*path, false};
}

Task<bool> DesktopSettingsFileDialogs::confirmReplace(QString fileName) {
    DialogService* dialogs = DialogService::current();
    // With nowhere to show the question the answer is no, so a file is not replaced unasked.
    if (!dialogs || !dialogs->hasContext()) co_return false;
    const AppLocalizations& t = appLocalizationsQml()->catalogue();
    const bool replace = co_await DialogService::showWarning(dialogs, t.cancel(), t.fileReplaceConfirm(), t.fileReplaceMessage(fileName),
                                                             t.fileReplaceTitle());
    co_return replace;
}

Task<std::optional<QByteArray>> DesktopSettingsFileDialogs::chooseOpenFile(QString title, qint64 maxBytes) {
    DesktopFilePicker picker(maxBytes);
    picker.useFallback(_fallback);
    const QStringList extensions{QStringLiteral("json")};
    // One file: an import reads one settings file.
    const std::optional<QList<PickedFile>> files = co_await picker.pickFiles(title, extensions, false);
    // Nullopt means no file was picked; an empty file still comes back as a byte array with no
    // content.
    if (!files || files->isEmpty()) co_return std::nullopt;
    co_return files->first().content;
}

} // namespace qn
