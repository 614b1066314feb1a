#include "storage/storage_reporter.h"

#include <QRegularExpression>

namespace qn {

StorageReporter& StorageReporter::instance() {
    static StorageReporter reporter;
    return reporter;
}

void StorageReporter::setHooks(StorageReporterHooks hooks) {
    _hooks = std::move(hooks);
    if (_hooks.addDiagnosticGateListener) {
        auto held = std::move(_heldListeners);
        _heldListeners.clear();
        for (auto& l : held) _hooks.addDiagnosticGateListener(std::move(l));
    }
}

void StorageReporter::resetForTests() {
    _hooks = {};
    _heldListeners.clear();
}

bool StorageReporter::isInitialized() const {
    try {
        return _hooks.isInitialized && _hooks.isInitialized();
    } catch (...) {
        return false;
    }
}

DiagnosticConsent StorageReporter::consent() const {
    try {
        return _hooks.consent ? _hooks.consent() : DiagnosticConsent::unknown;
    } catch (...) {
        return DiagnosticConsent::unknown;
    }
}

void StorageReporter::addDiagnosticBreadcrumb(const StorageDiagnosticBreadcrumb& crumb) const {
    if (!_hooks.addDiagnosticBreadcrumb) return;
    try {
        _hooks.addDiagnosticBreadcrumb(crumb);
    } catch (...) {
    }
}

void StorageReporter::addBreadcrumb(const QString& category, const QString& message, const Json& data,
                                    const QString& level) const {
    if (!_hooks.addBreadcrumb) return;
    try {
        _hooks.addBreadcrumb(category, message, data, level);
    } catch (...) {
    }
}

void StorageReporter::captureMessage(const QString& message, const QString& level) const {
    if (!_hooks.captureMessage) return;
    try {
        _hooks.captureMessage(message, level);
    } catch (...) {
    }
}

void StorageReporter::captureException(const QString& error, const QString& stack,
                                       const std::map<QString, QString>& tags) const {
    if (!_hooks.captureException) return;
    try {
        _hooks.captureException(error, stack, tags);
    } catch (...) {
    }
}

QString StorageReporter::sanitizeDiagnosticSummary(const QString& text) const {
    if (_hooks.sanitizeDiagnosticSummary) {
        try {
            return _hooks.sanitizeDiagnosticSummary(text);
        } catch (...) {
        }
    }
    return collapseAndCutSummary(text);
}

void StorageReporter::addDiagnosticGateListener(std::function<void()> listener) {
    if (_hooks.addDiagnosticGateListener) {
        try {
            _hooks.addDiagnosticGateListener(std::move(listener));
        } catch (...) {
        }
        return;
    }
    _heldListeners.push_back(std::move(listener));
}

void StorageReporter::markStorageReady() const {
    if (!_hooks.markStorageReady) return;
    try {
        _hooks.markStorageReady();
    } catch (...) {
    }
}

void StorageReporter::notifyGateChanged() {
    auto listeners = _heldListeners;
    for (auto& l : listeners) {
        try {
            l();
        } catch (...) {
        }
    }
}

QString collapseAndCutSummary(const QString& text) {
    static const QRegularExpression ws(QStringLiteral("\\s+"));
    QString s = text;
    s.replace(ws, QStringLiteral(" "));
    return s.trimmed().left(160);
}

} // namespace qn
