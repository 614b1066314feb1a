/*
 * Queues requests for modal dialogs and offers the front one to the QML view. showCustom appends
 * an entry and suspends on its future, the getters read the entry in front, and changed() tells
 * the view to read them again. A tap, a dismissal or the loss of the host window ends in
 * closeFront, which removes the entry and answers its requester with a value or nullopt.
 * installViewServices ties the queue to a window and needs an existing ViewContext.
 */
#include "app/view_dialogs.h"
#include "app/keyring_status.h"

#include "app/l10n_qml.h"
#include "app_localizations.h"
#include "app/view_context.h"
#include "services/ui/snackbar_service.h"
#include "storage/storage_failure_notice.h"

#include "core/async/shared_future.h"
#include "utils/server_html.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QQuickWindow>

namespace qn {

// One request and its pending answer. The queue, the waiting coroutine and a running choose()
// share it, so taking it off the queue does not destroy a completer still in use.
struct ViewDialogService::Pending {
    int id = 0;
    PremiumDialogRequest request;
    Completer<std::optional<int>> result;
};

ViewDialogService::ViewDialogService(QObject* parent) : QObject(parent) {}

ViewDialogService::~ViewDialogService() {
    // Services asking for a dialog after the views are gone find none rather than a dead one.
    if (DialogService::current() == this) DialogService::setCurrent(nullptr);
}

ViewDialogService* ViewDialogService::instance() { return &ViewContext::instance().dialogs(); }

// The old window is disconnected first; otherwise its later destruction would close dialogs
// already shown in the new one. Null leaves queued dialogs waiting but makes hasContext false.
void ViewDialogService::setHostWindow(QQuickWindow* window) {
    if (_window) disconnect(_window, nullptr, this, nullptr);
    _window = window;
    if (window) {
        // Dialogs of a window that goes away close without an answer.
        connect(window, &QObject::destroyed, this, [this] {
            while (isOpen()) closeFront(std::nullopt);
        });
    }
}

bool ViewDialogService::hasContext() const { return _window && _window->isVisible(); }

int ViewDialogService::dialogId() const { return isOpen() ? _queue.front()->id : 0; }
// A dialog may carry the service's words (a refusal, a package name): bounded before layout.
QString ViewDialogService::title() const { return isOpen() ? boundedServerText(_queue.front()->request.title) : QString(); }
QString ViewDialogService::message() const {
    return isOpen() ? boundedServerText(_queue.front()->request.message, kServerParagraphMax) : QString();
}
int ViewDialogService::maxWidth() const { return isOpen() ? _queue.front()->request.maxWidth : 380; }

PremiumDialogType ViewDialogService::kind() const {
    return isOpen() ? _queue.front()->request.type : PremiumDialogType::info;
}

QString ViewDialogService::content() const { return isOpen() ? _queue.front()->request.content : QString(); }
QVariantMap ViewDialogService::contentData() const { return isOpen() ? _queue.front()->request.contentData : QVariantMap(); }

bool ViewDialogService::showBadge() const {
    return isOpen() && (kind() != PremiumDialogType::info || !_queue.front()->request.icon.isEmpty());
}

void ViewDialogService::copyText(const QString& text) {
    if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(text);
    SnackbarService::instance().showSuccess(appLocalizationsQml()->catalogue().copiedToClipboard());
}

// An icon wins over the kind: an error with its own icon gives Glyph, without one Circle. Info
// without an icon has already left through showBadge, so its case only completes the switch.
ViewDialogService::BadgeForm ViewDialogService::badgeForm() const {
    if (!showBadge()) return BadgeForm::None;
    if (!_queue.front()->request.icon.isEmpty()) return BadgeForm::Glyph;
    switch (kind()) {
    case PremiumDialogType::info: break;
    case PremiumDialogType::success: return BadgeForm::Check;
    case PremiumDialogType::warning: return BadgeForm::Triangle;
    case PremiumDialogType::error: return BadgeForm::Circle;
    case PremiumDialogType::danger: return BadgeForm::Octagon;
    }
    return BadgeForm::None;
}

// The caller's own icon, bounded like every other text of the dialog.
QString ViewDialogService::badgeGlyph() const { return isOpen() ? boundedServerText(_queue.front()->request.icon, 8) : QString(); }

QVariantList ViewDialogService::actions() const {
    QVariantList list;
    if (!isOpen()) return list;
    for (const PremiumDialogAction& a : _queue.front()->request.actions) list.append(QVariant::fromValue(a));
    return list;
}

// Both checks come before the queue is touched, so a refused request uses up no id and shows
// nothing. "cards/Hint.qml" passes, while "../Hint.qml", "/Hint.qml" and "qrc:/Hint.qml" throw.
Task<std::optional<int>> ViewDialogService::showCustom(PremiumDialogRequest request) {
    if (!hasContext()) throw std::runtime_error("no window to show the dialog in");
    // The content view is one of the module's own files, never a path out of it.
    if (!request.content.isEmpty() &&
        (!request.content.endsWith(QLatin1String(".qml")) || request.content.contains(QLatin1String("..")) ||
         request.content.startsWith(u'/') || request.content.contains(u':')))
        throw std::invalid_argument("the dialog's content view must be a view file of the application");
    auto pending = std::make_shared<Pending>();
    pending->id = _nextId++;
    pending->request = std::move(request);
    auto future = pending->result.future();
    _queue.push_back(pending);
    // Only a request that lands in front alters what is shown. With one dialog open the size
    // becomes 2 and nothing is emitted; closeFront announces the second when its turn comes.
    if (_queue.size() == 1) emit changed();
    const std::optional<int> value = co_await future;
    co_return value;
}

void ViewDialogService::choose(int dialogId, int index, const QVariant& answer) {
    // A second tap on dialog 7 that arrives when 8 is in front is dropped here instead of
    // answering 8.
    if (!isOpen() || _queue.front()->id != dialogId) return;
    // Keeps the entry alive through onPressed, during which it may leave the queue.
    const std::shared_ptr<Pending> front = _queue.front();
    const auto& actions = front->request.actions;
    if (index < 0 || index >= actions.size()) return;
    const PremiumDialogAction action = actions[index];
    // Such an action is answered with its value alone: onPressed is not called and the answer
    // argument is not used.
    if (action.closesDialog) {
        closeFront(action.value);
        return;
    }
    if (!action.onPressed) return;
    QVariantMap data = front->request.contentData;
    const bool close = action.onPressed(answer, data);
    // The handler may have closed the dialog another way (the window went, a dismissal).
    if (!isOpen() || _queue.front() != front) return;
    if (close) {
        closeFront(action.value);
        return;
    }
    // Stored before the signal, so a view that calls contentData() in response gets the new
    // values.
    if (data != front->request.contentData) {
        front->request.contentData = std::move(data);
        emit contentDataUpdated(front->id);
    }
}

void ViewDialogService::dismiss() {
    if (isOpen()) closeFront(std::nullopt);
}

void ViewDialogService::dismissAll() {
    while (isOpen()) closeFront(std::nullopt);
}

// Needs a non-empty queue, so callers test isOpen first. The entry goes before changed(), so the
// getters already show the next one, and the answer comes last: with 3 and 4 queued, the view
// moves to 4, then 3 is answered.
void ViewDialogService::closeFront(std::optional<int> value) {
    auto front = _queue.front();
    _queue.pop_front();
    emit changed();
    front->result.complete(value);
}

namespace {
// The once-per-run storage failure goes to the message line in the current language.
class SnackbarStorageFailureView final : public StorageFailureView {
public:
    void showSavingDisabled(StorageFailureKind) override {
        const QString text = appLocalizationsQml()->catalogue().text(QStringLiteral("storageSavingDisabled"));
        SnackbarService::instance().showError(text, kDurationMs);
    }

private:
    static constexpr qint64 kDurationMs = 10000;
};
} // namespace

// The notice is handed a bare pointer, hence the static view. The host window is set before
// setCurrent, so a service that finds the dialogs also finds their window.
void installViewServices(QQuickWindow* window) {
    static SnackbarStorageFailureView storageFailureView;
    StorageFailureNotice::instance().attach(&storageFailureView);
    installKeyringNoticeView();
    auto* dialogs = ViewDialogService::instance();
    dialogs->setHostWindow(window);
    DialogService::setCurrent(dialogs);
}

} // namespace qn
