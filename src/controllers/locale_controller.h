#pragma once
// The one place where the application language changes at run time; the root view observes it.
#include "core/async/task.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <optional>

namespace qn {

// Resolves the saved language selection into the initial locale (empty = the device decides) and
// sets QuorbixVPNConsts::lang. deviceLocale is consulted only for none / "follow_the_system".
QString getLocal(const std::optional<QString>& selection, const std::optional<QString>& deviceLocale);

class LocaleController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("registered at start-up")
    Q_PROPERTY(QString currentLocale READ currentLocale NOTIFY currentLocaleChanged)
    Q_PROPERTY(bool updateInProgress READ updateInProgress NOTIFY updateInProgressChanged)

public:
    explicit LocaleController(QObject* parent = nullptr) : QObject(parent) {}

    QString currentLocale() const { return _currentLocale; }
    bool updateInProgress() const { return _updateInProgress; }
    void setCurrentLocale(const QString& locale);

    // Concurrent updates are ignored, not queued. Errors are printed and rethrown.
    Task<> updateLocale(QString locale);
    Q_INVOKABLE void requestLocale(const QString& locale);

    // The navigation layer's locale update, awaited so that open routes follow.
    using NavigationUpdate = std::function<Task<>(QString locale)>;
    void setNavigationUpdate(NavigationUpdate update) { _navigationUpdate = std::move(update); }

    // Default formatting locale ("zh_TW"; English when none).
    static QString defaultFormattingLocale();

signals:
    void currentLocaleChanged();
    void updateInProgressChanged();

private:
    void setDefaultLocale(const QString& locale);
    QString _currentLocale;
    bool _updateInProgress = false;
    NavigationUpdate _navigationUpdate;
};

} // namespace qn
