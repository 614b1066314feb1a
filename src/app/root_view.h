#pragma once
// The root view's state: language and theme every screen inherits, and which first screen shows
// (a neutral start screen while the account state is computed, then sign-in or home).
#include "core/async/task.h"
#include "core/service_root.h"
#include "models/user_state.h"
#include "app/navigator.h"

#include <QObject>
#include <QQmlEngine>
#include <QUrl>
#include <QtQml/qqmlregistration.h>
#include <memory>
#include <optional>

namespace qn {

class AppStateView;
class LocaleController;

class RootView : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("one per window, reached through ViewContext")
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString locale READ locale NOTIFY localeChanged)
    // Right to left while the catalogue shown is a right-to-left language (Arabic, Persian).
    Q_PROPERTY(Qt::LayoutDirection layoutDirection READ layoutDirection NOTIFY layoutDirectionChanged)
    // Whether the root view's dialogs exist: from the start, or from the first frame on when start-up
    // holds them back (they show nothing in it).
    Q_PROPERTY(bool dialogsActive READ dialogsActive NOTIFY dialogsActiveChanged)

public:
    // The start screen while the initial user state is pending, then home or sign-in, on the
    // context's navigator.
    explicit RootView(Navigator& navigator, QObject* parent = nullptr);
    ~RootView() override;
    // The root's (ViewContext); fails loudly without one.
    static RootView* instance();

    Navigator& navigator() { return _navigator; }
    QString title() const { return QStringLiteral("QuorbixNet"); }
    QString locale() const;
    Qt::LayoutDirection layoutDirection() const { return _layoutDirection; }
    bool dialogsActive() const { return _dialogsActive; }
    // Before the root view loads: its dialogs are made only by activateDialogs().
    void deferDialogs();
    void activateDialogs();
    // Before start(): the initial user state is worked out from releaseInitialState() on. Start-up
    // holds it until its first frame is out: that frame shows the start screen either way, and the
    // work (the keyring look-up, the store read, the first network requests) would delay it.
    void holdInitialState();
    void releaseInitialState();

    // First initialisation with the loaded language selection and theme mode.
    void start(const std::optional<QString>& languageSelection, int themeMode,
               const std::optional<QString>& deviceLocale);
    LocaleController* localeController() const { return _localeController; }
    // The home screen as the application state's account operations see it.
    std::shared_ptr<AppStateView> homeView();

    // Only none and notLogin lead to sign-in; a failed computation too.
    static Navigator::Route routeFor(const std::optional<UserState>& state);

signals:
    void localeChanged();
    void layoutDirectionChanged();
    void dialogsActiveChanged();

private:
    Task<> _resolveInitialState();
    // Shows the catalogue for the chosen locale and lays the views out in its direction.
    void applyCatalogueLocale(const QString& chosenLocale);
    Navigator& _navigator;
    std::shared_ptr<AppStateView> _homeView;
    LocaleController* _localeController = nullptr;
    std::unique_ptr<RootBinding<LocaleController>> _localeBinding;
    QString _deviceLocale;
    Qt::LayoutDirection _layoutDirection = Qt::LeftToRight;
    bool _dialogsActive = true;
    bool _initialStateHeld = false;
    bool _initialStatePending = false;
};

} // namespace qn
