#pragma once
// The navigation shell's side in C++ (side rail from 768 px, drawer below): which destinations
// exist and which one is highlighted, the theme buttons and the language menu with their remote
// locks, sign-out, and the version footer. The shell decides nothing about pages: a destination
// opens its route, and a destination whose route is not in the route table is not offered.
#include "app/navigator.h"
#include "app/view_context.h"
#include "core/async/task.h"
#include "models/saved_settings.h"

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <optional>

namespace qn {

class ShellController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qn::ViewContext* context READ context WRITE setContext NOTIFY contextChanged)
    Q_PROPERTY(bool signedIn READ signedIn NOTIFY changed)
    // The rail's and the drawer's update check, while the application offers update checks.
    Q_PROPERTY(bool updateCheckShown READ updateCheckShown NOTIFY changed)
    // The highlighted navigation entry's position (bindings that ask `highlighted` follow it).
    Q_PROPERTY(int selectedIndex READ selectedIndex NOTIFY changed)
    Q_PROPERTY(int themeMode READ themeMode NOTIFY changed)
    Q_PROPERTY(bool themeLocked READ themeLocked NOTIFY changed)
    Q_PROPERTY(bool languageLocked READ languageLocked NOTIFY changed)
    Q_PROPERTY(QString languageKey READ languageKey NOTIFY changed)
    Q_PROPERTY(QString languageName READ languageName NOTIFY changed)
    Q_PROPERTY(QString languageCountry READ languageCountry NOTIFY changed)
    // One map per language: key, countryCode, name; the menu's order.
    Q_PROPERTY(QVariantList languageOptions READ languageOptions CONSTANT)
    Q_PROPERTY(QString railAppVersion READ railAppVersion CONSTANT)
    Q_PROPERTY(QString drawerAppVersion READ drawerAppVersion NOTIFY changed)
    Q_PROPERTY(QString railCoreVersion READ railCoreVersion NOTIFY changed)
    Q_PROPERTY(QString drawerCoreVersion READ drawerCoreVersion NOTIFY changed)
    // A page pushed over the first route that shows the shell (the server list on wide windows):
    // the entry it stands for, or -1 on the first route. That entry only selects itself; every
    // other action, sign-out included, first pops the stack back to the first route.
    Q_PROPERTY(int pageEntry READ pageEntry WRITE setPageEntry NOTIFY pageEntryChanged)

public:
    enum class Entry { MainPage, Servers, Settings, Invoices, SupportTickets, Announcements };
    Q_ENUM(Entry)
    // The rail's entry of a pushed page that no entry stands for (the rail shows, nothing is marked);
    // -1 is home's own rail.
    static constexpr int kNoEntry = -2;

    struct Language {
        QString key;
        QString countryCode;
        QString name;
        QString locale;  // empty: the device's
    };
    static const QList<Language>& languages();
    // The app's language code for a device locale ("zh_TW" for Chinese in Taiwan, "cn" for other
    // Chinese, "en" for languages the app lacks).
    static QString appLanguageForDevice(const QLocale& device);
    // The rail's core version text: more than 20 characters become the first 17 and "...".
    static QString shortenedCoreVersion(const QString& version);
    static Navigator::Route routeOf(Entry entry, bool* known = nullptr);
    // The rail entry a page stands for at desktop width (a ticket's thread for the tickets, the
    // about page for the settings it is reached from), or -1 for the pages shown without the
    // shell: start-up, sign-in and the screens reached from it.
    static int entryOfRoute(Navigator::Route route);

    explicit ShellController(QObject* parent = nullptr);
    ~ShellController() override;

    ViewContext* context() const { return _context; }
    void setContext(ViewContext* context);

    bool signedIn() const;
    int selectedIndex() const;
    int themeMode() const;
    bool themeLocked() const;
    bool languageLocked() const;
    QString languageKey() const;
    QString languageName() const;
    QString languageCountry() const;
    QVariantList languageOptions() const;
    QString railAppVersion() const;
    QString drawerAppVersion() const;
    QString railCoreVersion() const;
    QString drawerCoreVersion() const;
    int pageEntry() const { return _pageEntry; }
    void setPageEntry(int entry);

    // The entry has a page to open (the main page always has).
    Q_INVOKABLE bool available(qn::ShellController::Entry entry) const;
    // The rail highlights the selected navigation entry (on a pushed page, that page's entry);
    // announcements never.
    Q_INVOKABLE bool highlighted(qn::ShellController::Entry entry) const;
    // As entryOfRoute, for the window's rail.
    Q_INVOKABLE int railEntryOf(qn::Navigator::Route route) const { return entryOfRoute(route); }
    // The entry's own page is the one showing (on a pushed page): choosing it again opens nothing.
    Q_INVOKABLE bool showing(qn::ShellController::Entry entry) const;
    // The rail records the entry as selected first; the drawer only opens it.
    Q_INVOKABLE void activate(qn::ShellController::Entry entry, bool fromRail);
    // Records the entry as selected without opening anything (the page standing for it shows).
    Q_INVOKABLE void select(qn::ShellController::Entry entry);
    bool updateCheckShown() const;
    // A check the user asked for: its outcome shows in the message line.
    Q_INVOKABLE void checkForUpdates();
    Q_INVOKABLE void setTheme(int mode);
    Q_INVOKABLE void setLanguage(const QString& key);
    Q_INVOKABLE void logout();
    // Asks the native side for the core version when none is known yet.
    Q_INVOKABLE void refreshCoreVersion();

    // The theme save, awaitable (tests): saved and applied, or refused and the old theme kept.
    Task<bool> saveTheme(int mode);
    Task<bool> saveLanguage(QString key);

signals:
    void changed();
    void contextChanged();
    void pageEntryChanged();
    // The home screen's own content shows (the rail's main page).
    void homeRequested();

private:
    Task<> activateTask(Entry entry, bool fromRail);
    Task<> fetchCoreVersion();
    static Task<> logoutTask(QPointer<ViewContext> context);
    std::optional<SavedSettings> settings() const;

    QPointer<ViewContext> _context;
    std::optional<QString> _coreVersion;
    bool _askingCore = false;
    // Why no version is shown: still asking (or to ask again), no core installed, or an unreadable answer.
    enum class CoreState { asking, missing, unknown };
    CoreState _coreState = CoreState::asking;
    QString coreStateText() const;
    int _pageEntry = -1;
};

} // namespace qn
