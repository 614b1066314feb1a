/*
 * Keeps a stack of pages in which each page carries a promise for its result. push() suspends
 * until its page leaves the stack, through pop() with a result or through resetTo() or destruction
 * with none.
 */
#include "services/ui/navigator.h"

namespace qn {

Navigator::Navigator(Route root, QObject* parent) : QObject(parent) { _pages.push_back(Page{root, {}}); }

Navigator::~Navigator() {
    auto pages = std::move(_pages);
    for (Page& page : pages) page.closed.complete(std::nullopt);
}

Task<std::optional<QVariant>> Navigator::push(Route route) {
    Page page{route, {}};
    // The future is taken before the page is moved into the stack.
    const auto closed = page.closed.future();
    _pages.push_back(std::move(page));
    emit changed();
    const std::optional<QVariant> result = co_await closed;
    co_return result;
}

bool Navigator::pop(std::optional<QVariant> result) {
    if (!canPop()) return false;
    // The page leaves the stack and views are told before its promise completes, so the waiting
    // caller finds the stack already updated.
    Page top = std::move(_pages.back());
    _pages.pop_back();
    emit changed();
    top.closed.complete(std::move(result));
    return true;
}

void Navigator::resetTo(Route route) {
    // Nothing happens when the route is already the only page. If other pages lie below it, the
    // stack is still replaced.
    if (_pages.size() == 1 && _pages.back().route == route) return;
    auto removed = std::move(_pages);
    _pages.clear();
    _pages.push_back(Page{route, {}});
    emit changed();
    for (Page& page : removed) page.closed.complete(std::nullopt);
}

} // namespace qn
