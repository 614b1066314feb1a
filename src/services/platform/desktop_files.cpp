/*
 * Lets the user pick files through the desktop portal on D-Bus, reads them up to a size cap, and
 * opens files or shows them in the file manager. pickFiles subscribes to the request's Response
 * signal, sends OpenFile, waits for PortalResponse to be completed and passes each local path to
 * readPickedFile. Without a session bus, or when the call is refused, pickWithFallback asks the
 * injected chooser instead. An empty optional means that no choice was made, while an unreadable
 * file raises PlatformFailure.
 */
#include "services/platform/desktop_files.h"

#include "core/async/shared_future.h"
#include "core/platform/regular_file.h"
#include "services/platform/url_launcher.h"

#include <algorithm>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QUrl>

namespace qn {

namespace {

constexpr const char* kPortalService = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";

// Travels as the D-Bus structure (us); with PortalFilter around it, the filters option has the
// signature a(sa(us)).
struct PortalFilterRule {
    uint kind = 0;  // 0: glob pattern
    QString pattern;
};
struct PortalFilter {
    QString name;
    QList<PortalFilterRule> rules;
};

// The order of the fields is the wire format: swapping them would change the signature the portal
// expects.
QDBusArgument& operator<<(QDBusArgument& a, const PortalFilterRule& r) {
    a.beginStructure();
    a << r.kind << r.pattern;
    a.endStructure();
    return a;
}
// The code here only sends filters, but qDBusRegisterMetaType needs the reading operator as well.
const QDBusArgument& operator>>(const QDBusArgument& a, PortalFilterRule& r) {
    a.beginStructure();
    a >> r.kind >> r.pattern;
    a.endStructure();
    return a;
}
QDBusArgument& operator<<(QDBusArgument& a, const PortalFilter& f) {
    a.beginStructure();
    a << f.name << f.rules;
    a.endStructure();
    return a;
}
const QDBusArgument& operator>>(const QDBusArgument& a, PortalFilter& f) {
    a.beginStructure();
    a >> f.name >> f.rules;
    a.endStructure();
    return a;
}

} // namespace
} // namespace qn

// The macro has to stand at global scope and before the types are first used in a QVariant, which
// is why the namespace is closed and opened again around it.
Q_DECLARE_METATYPE(qn::PortalFilterRule)
Q_DECLARE_METATYPE(qn::PortalFilter)

namespace qn {

namespace {

// Makes an asynchronous D-Bus call awaitable. An error comes back as a message and not as an
// exception, so callers have to check its type. The owner is parent of the watcher and context of
// the connection, so the handler does not run once the owner is destroyed.
Task<QDBusMessage> callBus(QDBusConnection bus, QDBusMessage call, QObject* owner) {
    Completer<QDBusMessage> done;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), owner);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, owner, [done, watcher]() mutable {
        done.complete(watcher->reply());
        // Deferred because the watcher is still emitting the signal that runs this handler.
        watcher->deleteLater();
    });
    const SharedFuture<QDBusMessage> future = done.future();
    QDBusMessage reply = co_await future;
    co_return reply;
}

} // namespace

void detail::PortalResponse::onResponse(uint response, const QVariantMap& results) {
    // Zero means the user confirmed. Other codes, such as a cancel, give an empty optional, which
    // is distinct from a confirmed but empty list.
    if (response != 0) {
        done.complete(std::optional<QStringList>());
        return;
    }
    done.complete(results.value(QStringLiteral("uris")).toStringList());
}

// The content holds at most maxBytes + 1 bytes. Exceeding the cap is not an error here; the extra
// byte lets the caller notice it.
PickedFile readPickedFile(const QString& path, qint64 maxBytes) {
    PickedFile file;
    const QFileInfo info(path);
    file.name = info.fileName();
    // Never blocking, and only a regular file: a FIFO would stall the window until a writer came,
    // a device would be read without end.
    QFile f(path);
    // The message carries the file name only, not the full path.
    if (!files::openRegularForRead(f)) throw PlatformFailure(QStringLiteral("Cannot read ") + file.name);
    file.size = f.size();
    // read() allocates what it is asked for up front: a file of known size asks for no more than
    // it holds (one byte past the cap still tells a file too large).
    const qint64 want = f.isSequential() ? maxBytes + 1 : std::min<qint64>(maxBytes, std::max<qint64>(0, file.size)) + 1;
    // With a cap of 100, a 40-byte file asks for 41 bytes and a 500-byte file for 101. If the 41
    // bytes all arrive, the file has grown and up to 60 more are read, again ending at 101.
    file.content = f.read(want);
    // A file that grew while it was read is read on to the cap.
    if (file.content.size() == want && want <= maxBytes) file.content += f.read(maxBytes + 1 - want);
    return file;
}

Task<std::optional<QList<PickedFile>>> DesktopFilePicker::pickFiles(QStringList extensions) {
    std::optional<QList<PickedFile>> picked = co_await pickFiles(QString(), std::move(extensions), true);
    co_return picked;
}

Task<std::optional<QList<PickedFile>>> DesktopFilePicker::pickFiles(QString title, QStringList extensions, bool multiple) {
    // The types have to be registered before the options are marshalled; registering them again on
    // a later call does no harm.
    qDBusRegisterMetaType<PortalFilterRule>();
    qDBusRegisterMetaType<PortalFilter>();
    qDBusRegisterMetaType<QList<PortalFilterRule>>();
    qDBusRegisterMetaType<QList<PortalFilter>>();
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a session bus the toolkit's dialog asks, when there is one.
    if (!bus.isConnected()) {
        std::optional<QList<PickedFile>> picked = co_await pickWithFallback(title, extensions, multiple);
        co_return picked;
    }

    const QString token = QStringLiteral("qn%1").arg(QRandomGenerator::global()->generate());
    // The portal derives the request path from the caller's unique bus name: ":1.42" becomes
    // "1_42", so with the token "qn7" the path ends in "1_42/qn7".
    QString sender = bus.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    const QString requestPath = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);

    // Lives in the coroutine frame and is connected by address, so both ways out after the call
    // disconnect it before the frame ends.
    detail::PortalResponse response;
    // Subscribed before the call is sent; a quick answer could otherwise arrive with nobody
    // listening.
    bus.connect(QString::fromLatin1(kPortalService), requestPath, QStringLiteral("org.freedesktop.portal.Request"),
                QStringLiteral("Response"), &response, SLOT(onResponse(uint, QVariantMap)));

    PortalFilter filter;
    filter.name = extensions.join(QStringLiteral(", "));
    for (const QString& ext : extensions) {
        filter.rules.append(PortalFilterRule{0, QStringLiteral("*.") + ext});
        // Glob patterns are case-sensitive, so "png" yields "*.png" and "*.PNG"; a mixed spelling
        // such as "Png" is not matched.
        filter.rules.append(PortalFilterRule{0, QStringLiteral("*.") + ext.toUpper()});
    }
    QVariantMap options;
    options.insert(QStringLiteral("handle_token"), token);
    options.insert(QStringLiteral("multiple"), multiple);
    options.insert(QStringLiteral("filters"), QVariant::fromValue(QList<PortalFilter>{filter}));

    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kPortalService), QString::fromLatin1(kPortalPath),
                                                       QStringLiteral("org.freedesktop.portal.FileChooser"),
                                                       QStringLiteral("OpenFile"));
    call << QString() << title << options;
    // This reply only acknowledges the request. The chosen files come later with the Response
    // signal.
    const QDBusMessage reply = co_await callBus(bus, call, this);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        bus.disconnect(QString::fromLatin1(kPortalService), requestPath, QStringLiteral("org.freedesktop.portal.Request"),
                       QStringLiteral("Response"), &response, SLOT(onResponse(uint, QVariantMap)));
        // No portal on this desktop (or it refused): the toolkit's own dialog.
        std::optional<QList<PickedFile>> picked = co_await pickWithFallback(title, extensions, multiple);
        co_return picked;
    }
    const SharedFuture<std::optional<QStringList>> answer = response.done.future();
    // Has no time limit, since the dialog stays open for as long as the user takes.
    const std::optional<QStringList> uris = co_await answer;
    bus.disconnect(QString::fromLatin1(kPortalService), requestPath, QStringLiteral("org.freedesktop.portal.Request"),
                   QStringLiteral("Response"), &response, SLOT(onResponse(uint, QVariantMap)));
    if (!uris) co_return std::nullopt;
    QList<PickedFile> files;
    for (const QString& uri : *uris) {
        const QUrl url(uri);
        // Addresses that are not local files are skipped, so the list may be shorter than the
        // selection, or even empty.
        if (!url.isLocalFile()) continue;
        files.append(readPickedFile(url.toLocalFile(), _maxBytes));
        if (!multiple) break;  // a chooser that answers more than it was asked for
    }
    co_return files;
}

// One unreadable path throws and discards the files read before it.
QList<PickedFile> DesktopFilePicker::readPaths(const QStringList& paths, qint64 maxBytes) {
    QList<PickedFile> files;
    for (const QString& path : paths) files.append(readPickedFile(path, maxBytes));
    return files;
}

Task<std::optional<QList<PickedFile>>> DesktopFilePicker::pickWithFallback(QString title, QStringList extensions, bool multiple) {
    // An empty message: the screen words it in the user's language.
    if (!_fallback) throw PlatformFailure(QString());
    std::optional<QStringList> paths = co_await _fallback->chooseOpenPaths(title, extensions, multiple);
    if (!paths) co_return std::nullopt;
    // Holds the fallback to a single file in the same way as the portal path.
    if (!multiple && paths->size() > 1) *paths = paths->mid(0, 1);
    co_return readPaths(*paths, _maxBytes);
}

Task<bool> DesktopFileOpener::openFile(QString path) {
    // fromLocalFile escapes characters such as "#", which would otherwise start a URL fragment and
    // cut the path short. The result tells whether the request was handed over, not whether the
    // file was displayed.
    const bool opened = QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    co_return opened;
}

Task<bool> DesktopFileOpener::showInFolder(QString path) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) co_return false;
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                                       QStringLiteral("/org/freedesktop/FileManager1"),
                                                       QStringLiteral("org.freedesktop.FileManager1"),
                                                       QStringLiteral("ShowItems"));
    // ShowItems takes a list of URIs and a startup id, in that order.
    call << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
    const QDBusMessage reply = co_await callBus(bus, call, this);
    // An error reply, for instance when no file manager offers this interface, becomes false and
    // is not thrown.
    co_return reply.type() == QDBusMessage::ReplyMessage;
}

} // namespace qn

