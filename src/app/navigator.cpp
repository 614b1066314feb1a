/*
 * Keeps the page stack in a vector, root first, and answers each push() through the completer
 * stored in its page. pop() and resetTo() change the stack, emit the signals the views follow, and
 * complete the waiting callers last. One page stays on the stack while the navigator lives, which
 * current() and argument() rely on.
 */
#include "app/navigator.h"

#include "app/routes.h"

namespace qn {

namespace {
QUrl pageOf(Navigator::Route route) { return QUrl(QString::fromLatin1(routeEntry(route).page)); }
} // namespace

Navigator::Navigator(Route root, QObject* parent) : QObject(parent) { _pages.push_back(Page{root, {}, {}}); }

Navigator::~Navigator() {
    auto pages = std::move(_pages);
    for (Page& page : pages) page.closed.complete(std::nullopt);
}

Task<std::optional<QVariant>> Navigator::push(Route route, QVariant argument) {
    Page page{route, {}, std::move(argument)};
    // Taken before the page is moved into the vector, after which the local one no longer holds
    // the completer.
    const auto closed = page.closed.future();
    _pages.push_back(std::move(page));
    emit pagePushed(pageOf(route));
    emit changed();
    const std::optional<QVariant> result = co_await closed;
    co_return result;
}

bool Navigator::pop(std::optional<QVariant> result) {
    if (!canPop()) return false;
    Page top = std::move(_pages.back());
    _pages.pop_back();
    emit pagePopped();
    emit changed();
    top.closed.complete(std::move(result));
    return true;
}

void Navigator::resetTo(Route route) {
    // Resetting to the sole page already shown changes nothing: no signal, and its argument stays.
    if (_pages.size() == 1 && _pages.back().route == route) return;
    auto removed = std::move(_pages);
    _pages.clear();
    _pages.push_back(Page{route, {}, {}});
    emit stackReset(pageOf(route));
    emit changed();
    for (Page& page : removed) page.closed.complete(std::nullopt);
}

void Navigator::releaseWaiters() {
    // A later pop completes nothing again: a completer answers once.
    for (Page& page : _pages) page.closed.complete(std::nullopt);
}

QList<QUrl> Navigator::pageUrls() const {
    QList<QUrl> urls;
    for (const Page& page : _pages) urls.append(pageOf(page.route));
    return urls;
}

} // namespace qn
