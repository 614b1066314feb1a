/*
 * Brings the errors of work nobody awaits to one process-wide handler, with the log as fallback,
 * and counts the running tasks of a scope so that others can wait until none is left.
 */
#include "core/async/spawn.h"

#include <QDebug>
#include <stdexcept>

namespace qn {
namespace {
ZoneErrorHandler& handlerSlot() {
    static ZoneErrorHandler handler;
    return handler;
}
} // namespace

ZoneErrorHandler setZoneErrorHandler(ZoneErrorHandler handler) {
    auto previous = std::move(handlerSlot());
    handlerSlot() = std::move(handler);
    return previous;
}

QString describeException(std::exception_ptr error) {
    if (!error) return QStringLiteral("unknown error");
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (const QString& s) {
        return s;
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

void reportZoneError(std::exception_ptr error, const QString& label) {
    auto& handler = handlerSlot();
    if (handler) {
        try {
            handler(error, label);
            // Only a handler that returns normally ends the report here; if it throws, the
            // original error is logged below instead.
            return;
        } catch (...) {
        }
    }
    qWarning().noquote() << "[Main] Zone error:" << describeException(error) << "(" + label + ")";
}

namespace detail {

void ScopeState::finished() {
    if (--active > 0 || !idle) return;
    // Moved out and reset before completing, so a waiter that asks idleFuture() again gets a fresh
    // result and not the finished one.
    auto done = std::move(*idle);
    idle.reset();
    done.complete();
}

// Completes at the next fall of active to 0; asked while already at 0, it stays pending until
// further work has come and gone, so callers check active first.
SharedFuture<void> ScopeState::idleFuture() {
    if (!idle) idle.emplace();
    return idle->future();
}

const std::shared_ptr<ScopeState>& processScope() {
    static const std::shared_ptr<ScopeState> scope = [] {
        auto s = std::make_shared<ScopeState>();
        s->name = QStringLiteral("spawn");
        return s;
    }();
    return scope;
}

} // namespace detail

} // namespace qn
