#include "core/json/json_async.h"

#include "core/async/shared_future.h"

#include <QCoreApplication>
#include <QThreadPool>
#include <memory>

namespace qn {

Task<std::optional<Json>> parseJsonAsync(QByteArray text, qsizetype maxBytes) {
    if (text.size() <= kJsonBackgroundParseBytes || text.size() > maxBytes || !QCoreApplication::instance())
        co_return parseJson(text, maxBytes);
    // The worker owns its copy of the text and hands the document back through the event loop.
    Completer<std::optional<Json>> completer;
    auto future = completer.future();
    QThreadPool::globalInstance()->start([completer, text, maxBytes]() mutable {
        auto result = std::make_shared<std::optional<Json>>(parseJson(text, maxBytes));
        text = QByteArray();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [completer, result]() mutable { completer.complete(std::move(*result)); },
            Qt::QueuedConnection);
    });
    std::optional<Json> parsed = co_await future;
    co_return parsed;
}

} // namespace qn
