/*
 * Drives the navigation rail and drawer: which entry is highlighted, what opening one does, and
 * the theme, language, version and sign-out controls. Its state comes from the services behind the
 * ViewContext, whose change signals are passed on as one changed signal. Actions start coroutines
 * through spawn. The controller may be destroyed while one of them waits, so they copy what they
 * need beforehand and check a QPointer before touching members again. Theme and language choices
 * are loaded, altered and saved through the application state, and the theme switches only after a
 * successful save while the language switches regardless.
 */
#include "app/shell_controller.h"
#include "services/update/update_service.h"

#include "app/l10n_qml.h"
#include "app/routes.h"
#include "app_localizations_qml.h"
#include "controllers/locale_controller.h"
#include "core/async/spawn.h"
#include "screens/settings/settings_opener.h"
#include "core/log/log.h"
#include "services/account/app_state_service.h"
#include "services/settings/remote_config_service.h"
#include "services/settings/settings_service.h"
#include "services/ui/dialog_service.h"
#include "services/ui/navigation_service.h"
#include "services/ui/quorbix_vpn_consts.h"
#include "services/ui/snackbar_service.h"
#include "services/vpn/vpn_native_api.h"
#include "theme/app_theme.h"

#include <QLocale>
#include <QMetaEnum>

namespace qn {

namespace {
constexpr const char* kTag = "[ResponsiveNavigation]";
constexpr qint64 kLanguageNoticeMs = 2000;

const AppLocalizations& texts() { return appLocalizationsQml()->catalogue(); }
QString text(const char* key) { return texts().text(QString::fromLatin1(key)); }

bool savedAndApplied(SettingsWriteResult r) { return SettingsWriteResultX::landed(r); }

// The strings must match enumerators of Navigator::Route letter for letter, because routeOf looks
// them up by name through the meta-object.
const char* routeName(ShellController::Entry entry) {
    switch (entry) {
    case ShellController::Entry::MainPage: return "Home";
    case ShellController::Entry::Servers: return "ServerList";
    case ShellController::Entry::Settings: return "Settings";
    case ShellController::Entry::Invoices: return "Invoices";
    case ShellController::Entry::SupportTickets: return "SupportTickets";
    case ShellController::Entry::Announcements: break;
    }
    return "Announcements";
}

std::optional<NavigationItem> itemOf(ShellController::Entry entry) {
    switch (entry) {
    case ShellController::Entry::MainPage: return NavigationItem::home;
    case ShellController::Entry::Servers: return NavigationItem::servers;
    case ShellController::Entry::Settings: return NavigationItem::settings;
    case ShellController::Entry::Invoices: return NavigationItem::invoices;
    case ShellController::Entry::SupportTickets: return NavigationItem::supportTickets;
    case ShellController::Entry::Announcements: break;
    }
    return std::nullopt;  // announcements leave the selection as it is
}
} // namespace

// The key is what the settings store and the locale is what the LocaleController gets; they can
// differ, as "cn" and "zh" do. The first row follows the system and has neither name nor locale.
// The table is static, so pointers to its rows stay valid across a co_await.
const QList<ShellController::Language>& ShellController::languages() {
    static const QList<Language> table = {
        {QStringLiteral("follow_the_system"), QString(), QString(), QString()},
        {QStringLiteral("en"), QStringLiteral("US"), QStringLiteral("English"), QStringLiteral("en")},
        {QStringLiteral("ja"), QStringLiteral("JP"), QStringLiteral("日本語"), QStringLiteral("ja")},
        {QStringLiteral("cn"), QStringLiteral("CN"), QStringLiteral("简体中文"), QStringLiteral("zh")},
        {QStringLiteral("zh_TW"), QStringLiteral("TW"), QStringLiteral("繁體中文"), QStringLiteral("zh_TW")},
        {QStringLiteral("ru"), QStringLiteral("RU"), QStringLiteral("Русский"), QStringLiteral("ru")},
        {QStringLiteral("ar"), QStringLiteral("SA"), QStringLiteral("العربية"), QStringLiteral("ar")},
        {QStringLiteral("vi"), QStringLiteral("VN"), QStringLiteral("Tiếng Việt"), QStringLiteral("vi")},
        {QStringLiteral("fa"), QStringLiteral("IR"), QStringLiteral("فارسی"), QStringLiteral("fa")},
        {QStringLiteral("ko"), QStringLiteral("KR"), QStringLiteral("한국어"), QStringLiteral("ko")},
    };
    return table;
}

// Maps the device's language to a key of the table: a Taiwanese Chinese device gives "zh_TW",
// other Chinese ones "cn", a Japanese one "ja", and a German one falls back to "en".
QString ShellController::appLanguageForDevice(const QLocale& device) {
    const QString language = QLocale::languageToCode(device.language());
    if (language == QLatin1String("zh")) return device.territory() == QLocale::Taiwan ? QStringLiteral("zh_TW") : QStringLiteral("cn");
    static const QStringList own = {"ja", "ru", "ar", "vi", "fa", "ko"};
    return own.contains(language) ? language : QStringLiteral("en");
}

// Up to 20 characters pass unchanged. Longer text is cut to 17 plus three dots, so the result is
// at most 20: a version of 21 characters loses its last four.
QString ShellController::shortenedCoreVersion(const QString& version) {
    return version.size() > 20 ? version.left(17) + QStringLiteral("...") : version;
}

// An entry is known only if its name is a Route enumerator and the route table has a row for it.
// An unresolved name returns Home, so callers that open the route must look at known first.
Navigator::Route ShellController::routeOf(Entry entry, bool* known) {
    bool ok = false;
    const int value = QMetaEnum::fromType<Navigator::Route>().keyToValue(routeName(entry), &ok);
    bool inTable = false;
    if (ok)
        for (const RouteEntry& row : routeTable()) inTable = inTable || int(row.route) == value;
    if (known) *known = ok && inTable;
    return ok ? Navigator::Route(value) : Navigator::Route::Home;
}

// Maps detail pages to the entry they belong to, for example InvoiceDetail to Invoices. The two
// answers without an entry differ: highlighted treats -1 as the home page's rail, while kNoEntry
// marks a pushed page that lights no entry.
int ShellController::entryOfRoute(Navigator::Route route) {
    using Route = Navigator::Route;
    switch (route) {
    case Route::Bootstrap:
    case Route::Login:
    case Route::Renewal:
    case Route::PasswordReset: return -1;
    case Route::Home: return int(Entry::MainPage);
    case Route::NotificationCentre: return kNoEntry;
    case Route::ServerList: return int(Entry::Servers);
    case Route::SupportTickets:
    case Route::TicketDetail:
    case Route::NewTicket: return int(Entry::SupportTickets);
    case Route::Invoices:
    case Route::InvoiceDetail: return int(Entry::Invoices);
    case Route::Announcements: return int(Entry::Announcements);
    case Route::Settings:
    case Route::Subscriptions:
    case Route::RenewSubscription:
    case Route::SubscriptionDetail:
    case Route::AppleIap:
    case Route::About:
    case Route::Licences: return int(Entry::Settings);
    }
    return -1;
}

ShellController::ShellController(QObject* parent) : QObject(parent) {
    // Labels such as the language name and core version are translated here in C++, so a language
    // change must make views read them again.
    connect(appLocalizationsQml(), &AppLocalizationsQml::languageChanged, this, &ShellController::changed);
}

ShellController::~ShellController() = default;

void ShellController::setContext(ViewContext* context) {
    if (context == _context) return;
    // The old context's senders are let go before _context is replaced, since they are reached
    // through it. The null signal and slot remove every connection from that sender to this
    // controller.
    if (_context) {
        disconnect(_context->account(), nullptr, this, nullptr);
        disconnect(_context->settings(), nullptr, this, nullptr);
        if (auto* nav = _context->services().navigation) disconnect(nav, nullptr, this, nullptr);
        if (auto* updates = _context->services().updates) disconnect(updates, nullptr, this, nullptr);
    }
    _context = context;
    if (context) {
        connect(context->account(), &AccountModel::changed, this, &ShellController::changed);
        connect(context->settings(), &SettingsModel::changed, this, &ShellController::changed);
        // The highlight follows the selection after the change has landed.
        if (auto* nav = context->services().navigation)
            connect(nav, &NavigationService::changed, this, &ShellController::changed, Qt::QueuedConnection);
        if (auto* updates = context->services().updates)
            connect(updates, &UpdateService::shouldShowUpdateCheckChanged, this, &ShellController::changed);
    }
    emit contextChanged();
    emit changed();
}

// Nullopt covers three cases alike: no context, no application state, and settings that are not
// loaded yet.
std::optional<SavedSettings> ShellController::settings() const {
    AppStateService* appState = _context ? _context->services().appState : nullptr;
    return appState ? appState->savedSettingsNotifier.value() : std::nullopt;
}

int ShellController::selectedIndex() const {
    NavigationService* nav = _context ? _context->services().navigation : nullptr;
    return nav ? nav->selectedIndex() : 0;
}

bool ShellController::updateCheckShown() const {
    UpdateService* updates = _context ? _context->services().updates : nullptr;
    return updates && updates->shouldShowUpdateCheck();
}

void ShellController::checkForUpdates() {
    UpdateService* updates = _context ? _context->services().updates : nullptr;
    // Tests the same condition as updateCheckShown, so a call made while the check is not on offer
    // does nothing.
    if (!updates || !updates->shouldShowUpdateCheck()) return;
    spawn(QStringLiteral("UpdateService.checkForUpdates"), updates->checkForUpdates(false));
}

bool ShellController::signedIn() const { return _context && _context->account()->signedIn(); }

// While the settings are not loaded the theme follows the system.
int ShellController::themeMode() const {
    const auto s = settings();
    // The modes are 0 for light, 1 for dark and 2 for following the system, in the order of the
    // names in saveTheme.
    return s ? s->themeMode : 2;
}

// An active remote override locks the control; setTheme then ignores the user's choice.
bool ShellController::themeLocked() const {
    RemoteConfigService* remote = _context ? _context->services().remote : nullptr;
    return remote && remote->overrideFor(QStringLiteral("ux.theme_mode_default")).active;
}

bool ShellController::languageLocked() const {
    RemoteConfigService* remote = _context ? _context->services().remote : nullptr;
    return remote && remote->overrideFor(QStringLiteral("ux.language_preference_default")).active;
}

// The result is always a key of the table: an empty or unknown preference, like settings not yet
// loaded, gives the system entry. languageName and languageCountry rely on this for their lookup.
QString ShellController::languageKey() const {
    const auto s = settings();
    const QString key = s && !s->languagePreference.isEmpty() ? s->languagePreference : QStringLiteral("follow_the_system");
    for (const Language& l : languages())
        if (l.key == key) return key;
    return QStringLiteral("follow_the_system");  // a key the table lacks shows the system entry
}

QString ShellController::languageName() const {
    const QString key = languageKey();
    for (const Language& l : languages())
        if (l.key == key) return l.name.isEmpty() ? text("systemLanguage") : l.name;
    return text("systemLanguage");
}

QString ShellController::languageCountry() const {
    const QString key = languageKey();
    for (const Language& l : languages())
        if (l.key == key) return l.countryCode;
    return QString();
}

// Names go out as the table has them, so the system entry's name is empty here, whereas
// languageName puts the translated text in its place.
QVariantList ShellController::languageOptions() const {
    QVariantList list;
    for (const Language& l : languages()) {
        list.append(QVariantMap{{QStringLiteral("key"), l.key},
                                {QStringLiteral("countryCode"), l.countryCode},
                                {QStringLiteral("name"), l.name}});
    }
    return list;
}

QString ShellController::railAppVersion() const { return QStringLiteral("v") + QStringLiteral(QN_APP_VERSION); }
QString ShellController::drawerAppVersion() const { return texts().drawerAppVersion(QStringLiteral(QN_APP_VERSION)); }

QString ShellController::railCoreVersion() const {
    // The asking state also covers a version that has arrived; _coreVersion then decides between
    // the number and the dots. The other states show their own words in place of a version.
    if (_coreState != CoreState::asking) return texts().railCoreVersion(coreStateText());
    return texts().railCoreVersion(_coreVersion ? shortenedCoreVersion(*_coreVersion) : QStringLiteral("..."));
}

QString ShellController::drawerCoreVersion() const {
    if (_coreState != CoreState::asking) return texts().drawerCoreVersion(coreStateText());
    // Unlike the rail, the drawer shows the version uncut and a loading text while the answer is
    // awaited.
    return texts().drawerCoreVersion(_coreVersion ? *_coreVersion : texts().loading());
}

// The footer never shows an error's own words: a missing core and an unreadable answer are named.
QString ShellController::coreStateText() const {
    return _coreState == CoreState::missing ? text("coreNotInstalled") : text("coreVersionUnknown");
}

void ShellController::refreshCoreVersion() {
    // A version once read, or an answer that could not be read, is final for this controller. The
    // missing state is not in the list, so a core installed later is found at the next call.
    // _askingCore keeps two requests from running at once.
    if (_coreVersion || _coreState == CoreState::unknown || _askingCore || !_context || !_context->services().vpnNative) return;
    spawn(QStringLiteral("ShellController.coreVersion"), fetchCoreVersion());
}

Task<> ShellController::fetchCoreVersion() {
    _askingCore = true;
    const QPointer<ShellController> self(this);
    VpnNativeApi* native = _context->services().vpnNative;
    // The outcome is gathered in locals, because the controller may be gone when the native call
    // returns; members are written only after the check of self.
    std::optional<QString> version;
    CoreState state = CoreState::asking;
    try {
        const QString reply = co_await native->getCoreVersion();
        // An empty reply (no core) is asked for again at the next showing.
        if (!reply.isEmpty()) version = reply;
        else state = CoreState::missing;
    } catch (const std::exception& e) {
        log::warn(QString(kTag) + " Core version unreadable: " + QString::fromUtf8(e.what()).left(200));
        state = CoreState::unknown;
    }
    if (!self) co_return;
    _askingCore = false;
    _coreVersion = version;
    // With a version the state returns to asking, the one state in which the footer texts look at
    // _coreVersion.
    _coreState = version ? CoreState::asking : state;
    emit changed();
}

// Home needs no lookup. Any other entry is available only while the route table can open it, the
// same test activateTask makes before it pushes.
bool ShellController::available(Entry entry) const {
    if (entry == Entry::MainPage) return true;
    bool known = false;
    routeOf(entry, &known);
    return known;
}

bool ShellController::highlighted(Entry entry) const {
    // A pushed page's rail shows where the user is, also when the selection could not be kept
    // (nothing, on a page no entry stands for).
    if (_pageEntry != -1) return int(entry) == _pageEntry;
    // The home page's rail: home is the page shown, whatever destination was opened last (pages
    // pushed from it lie over it and leave it when they close).
    return entry == Entry::MainPage;
}

// Both the entry and the exact route must match. On TicketDetail the page entry may be
// SupportTickets, but the current route is not the list's, so this is false and the entry can
// still open the list.
bool ShellController::showing(Entry entry) const {
    const Navigator* navigator = _context ? _context->navigator() : nullptr;
    return _pageEntry == int(entry) && navigator && navigator->current() == routeOf(entry);
}

void ShellController::activate(Entry entry, bool fromRail) {
    spawn(QStringLiteral("ShellController.activate"), activateTask(entry, fromRail));
}

// The value is -1 for the home page's rail, an Entry as a number, or kNoEntry. changed is emitted
// too, because highlighted and showing depend on it.
void ShellController::setPageEntry(int entry) {
    if (entry == _pageEntry) return;
    _pageEntry = entry;
    emit pageEntryChanged();
    emit changed();
}

void ShellController::select(Entry entry) {
    NavigationService* nav = _context ? _context->services().navigation : nullptr;
    // Announcements have no navigation item, so selecting them leaves the earlier selection in
    // place.
    if (const auto item = itemOf(entry); nav && item) nav->select(*item);
}

// Pops the stack back to its first route. The pushed page, and this controller with it, may
// be destroyed afterwards: callers touch neither after it.
static void popToFirstRoute(Navigator* navigator) {
    while (navigator->pop()) {
    }
}

Task<> ShellController::activateTask(Entry entry, bool fromRail) {
    if (!_context) co_return;
    // Two guards, because the controller and the context can each go away during the waits below.
    const QPointer<ShellController> self(this);
    const QPointer<ViewContext> context(_context);
    // Read before the first co_await, as is ownEntry: both describe the page on which the user
    // made the choice, and the wait may change what is showing.
    const bool onPushedPage = _pageEntry != -1;
    // A thread stands for the tickets, yet the tickets entry opens the list.
    const bool ownEntry = showing(entry);
    NavigationService* nav = _context->services().navigation;
    const auto item = itemOf(entry);
    // Only the rail moves the selection here. It does so before the early return, so choosing the
    // entry of the page already showing still records the selection.
    if (fromRail && nav && item) co_await nav->selectItem(*item);
    if (!self || !context) co_return;
    if (ownEntry) co_return;  // its page is the one showing
    Navigator* navigator = context->navigator();
    // This controller may be gone after the pop, so the steps below work with the locals and test
    // self before emitting.
    if (onPushedPage) popToFirstRoute(navigator);
    if (entry == Entry::MainPage) {
        // A reset is needed only if the stack's first route is not Home. homeRequested is emitted
        // either way, so the home page hears of the choice even when it was already showing.
        if (navigator->current() != Navigator::Route::Home) navigator->resetTo(Navigator::Route::Home);
        if (self) emit self->homeRequested();
        co_return;
    }
    bool known = false;
    const Navigator::Route route = routeOf(entry, &known);
    // For an unknown entry routeOf answers Home, and pushing that would lay a second home page
    // over the first.
    if (!known) co_return;
    log::info(QString(kTag) + " ➡️ Opening " + QString::fromLatin1(routeName(entry)));
    if (route == Navigator::Route::Settings) {
        // The settings opener keeps the Save's baseline and saves a narrow window's hand-off.
        const std::optional<SettingsWriteResult> saved = co_await SettingsOpener::openAndSave(context, 0);
        (void)saved;
        co_return;
    }
    const std::optional<QVariant> closed = co_await navigator->push(route);
    (void)closed;
}

void ShellController::setTheme(int mode) {
    // The range matters beyond the setting itself, as saveTheme uses the mode as an index into
    // three names.
    if (themeLocked() || mode < 0 || mode > 2) return;
    spawn(QStringLiteral("ShellController.setTheme"), saveTheme(mode));
}

// Rail and drawer save the theme the same way: through the application state's save chain with
// the force policy of the last load, and switch the theme only once the save landed.
Task<bool> ShellController::saveTheme(int mode) {
    if (!_context || !_context->services().appState || !_context->services().settings) co_return false;
    const QPointer<ShellController> self(this);
    AppStateService* appState = _context->services().appState;
    SettingsService* settingsService = _context->services().settings;
    // Loads the settings afresh and changes one field, so the save carries the other fields as
    // loaded. The policy is read right after, with no wait in between, so that it belongs to this
    // load.
    SavedSettings s = co_await settingsService->loadSettings();
    const ForcedPersistencePolicy policy = settingsService->forcePolicyAtLastLoad();
    s.themeMode = mode;
    const SettingsWriteResult result = co_await appState->updateAndSaveSettings(std::move(s), SettingsWriteOrigin::user, policy);
    // On a refused save the theme stays as it was and the user sees an error.
    if (!savedAndApplied(result)) {
        log::info(QString(kTag) + " ❌ Theme save refused: " + settingsWriteResultName(result));
        SnackbarService::instance().showError(text("themeModeSaveFailed"));
        co_return false;
    }
    // The theme and the notice belong to the whole application and are updated even if the
    // controller has gone; only the signal needs it alive.
    AppTheme::instance()->setThemeMode(mode);
    if (self) emit self->changed();
    // Like the language's: the setting and the choice that now holds.
    const char* const names[] = {"themeLightMode", "themeDarkMode", "themeFollowSystem"};
    SnackbarService::instance().showSuccess(text("themeMode") + QStringLiteral(": ") + text(names[mode]));
    co_return true;
}

void ShellController::setLanguage(const QString& key) {
    if (languageLocked()) return;
    spawn(QStringLiteral("ShellController.setLanguage"), saveLanguage(key));
}

Task<bool> ShellController::saveLanguage(QString key) {
    // Tests the lock again, so the rule holds even without setLanguage in front. A key the table
    // lacks is refused below before anything is loaded or saved.
    if (languageLocked() || !_context || !_context->services().appState || !_context->services().settings) co_return false;
    const Language* row = nullptr;
    for (const Language& l : languages())
        if (l.key == key) row = &l;
    if (!row) co_return false;
    const QPointer<ShellController> self(this);
    AppStateService* appState = _context->services().appState;
    SettingsService* settingsService = _context->services().settings;
    // Fetched before the first wait, because _context must not be read afterwards without knowing
    // that the controller still lives.
    const QPointer<LocaleController> locale = _context->rootView().localeController();
    SavedSettings s = co_await settingsService->loadSettings();
    const ForcedPersistencePolicy policy = settingsService->forcePolicyAtLastLoad();
    s.languagePreference = key;
    const SettingsWriteResult result = co_await appState->updateAndSaveSettings(std::move(s), SettingsWriteOrigin::user, policy);
    const bool saved = savedAndApplied(result);
    // The language switches either way; a save that did not land is told, so the user knows it
    // will not survive a restart.
    if (!saved) SnackbarService::instance().showError(text("languageSaveFailed"));
    // Without a locale controller there is nothing to switch, but the caller still learns whether
    // the save landed.
    if (!locale) co_return saved;
    const QString chosenLocale = row->locale;
    // An empty locale marks the system entry. The locale controller then gets the device's full
    // name and lang() the nearest key of the table: for a German device "de_DE" and "en".
    if (chosenLocale.isEmpty()) {
        const QLocale device = QLocale::system();
        co_await locale->updateLocale(device.name());
        QuorbixVPNConsts::lang() = appLanguageForDevice(device);
    } else {
        co_await locale->updateLocale(chosenLocale);
        // lang() takes the table's key, not the locale: choosing "cn" passes "zh" to the locale
        // controller and "cn" here.
        QuorbixVPNConsts::lang() = key;
    }
    if (!self) co_return saved;
    emit changed();
    // A failed save has already shown its error above, so the notice of the new language appears
    // only after a successful one.
    if (saved) {
        const QString name = row->name.isEmpty() ? text("systemLanguage") : row->name;
        SnackbarService::instance().showInfo(text("language") + QStringLiteral(": ") + name, kLanguageNoticeMs);
    }
    co_return saved;
}

void ShellController::logout() {
    // Does nothing when nobody is signed in or a sign-out is already running, so a second press
    // does not start another.
    if (!_context || !_context->account()->signedIn() || _context->account()->signingOut()) return;
    // Copied to a local first, because popping the stack may destroy this controller along with
    // its page; logoutTask works from its parameter alone.
    const QPointer<ViewContext> context(_context);
    if (_pageEntry != -1) popToFirstRoute(context->navigator());
    spawn(QStringLiteral("ShellController.logout"), logoutTask(context));
}

Task<> ShellController::logoutTask(QPointer<ViewContext> context) {
    // The context may have ended before the task runs, and then there is no account left to ask
    // about.
    if (!context) co_return;
    co_await context->account()->confirmSignOutTask();
}

} // namespace qn
