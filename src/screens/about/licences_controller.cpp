/*
 * Loads the packaged licence list, puts the running core's version on its entry and serves the
 * result to the page as a list model. loadList drives it: read the resource, parse it, ask the
 * core for its version with a time limit, then fill the model and change the state. A failed parse
 * leads to the Failed state, whereas a missing core version only leaves the packaged one in place.
 * The toolkit dialog takes its licence text from the same loaded list, so before a load it shows
 * only its heading lines.
 */
#include "screens/about/licences_controller.h"

#include "app/l10n_qml.h"
#include "app/navigator.h"
#include "core/config/build_config.h"
#include "screens/about/about_controller.h"
#include "services/ui/dialog_service.h"
#include "app_localizations.h"
#include "core/async/spawn.h"
#include "core/async/with_timeout.h"
#include "core/log/log.h"
#include "core/time/required_clock.h"
#include "screens/settings/settings_card_support.h"
#include "services/ui/snackbar_service.h"
#include "services/vpn/vpn_native_api.h"

#include <QDate>
#include <QDesktopServices>
#include <QFile>
#include <QUrl>

namespace qn {

// SPDX names read as themselves; a "LicenseRef-" name is the project's own and is said in words.
QString LicenceListModel::licenceLabel(const QString& licence) {
    if (licence.startsWith(QLatin1String("LicenseRef-"))) return appLocalizationsQml()->catalogue().licenceOwnTerms();
    return licence;
}

// Third-party parts go by their own names; the two the project made itself are named in words.
QString LicenceListModel::entryName(const QString& name) {
    const AppLocalizations& l = appLocalizationsQml()->catalogue();
    // Compared with the exact spelling in the packaged list; an entry renamed there falls through
    // and shows its raw name.
    if (name == QLatin1String("Rule sets")) return l.licenceNameRuleSets();
    if (name == QLatin1String("Country flag images")) return l.licenceNameCountryFlags();
    return name;
}

QVariant LicenceListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= _list.entries.size()) return {};
    const LicenceEntry& e = _list.entries[index.row()];
    switch (role) {
    case NameRole: return entryName(e.name);
    case VersionRole: return e.version;
    case LicenseRole: return licenceLabel(e.license);
    case CopyrightRole: return e.copyright;
    case HomepageRole: return e.homepage;
    case CoreRole: return e.category == QLatin1String("core");
    // Looked up by the raw licence name, not by the label shown for it; a name without a text
    // gives an empty string.
    case TextRole: return _list.texts.value(e.license);
    default: return {};
    }
}

QHash<int, QByteArray> LicenceListModel::roleNames() const {
    return {{NameRole, "name"},         {VersionRole, "version"},   {LicenseRole, "license"}, {CopyrightRole, "copyright"},
            {HomepageRole, "homepage"}, {CoreRole, "core"},         {TextRole, "licenseText"}};
}

void LicenceListModel::reset(LicenceList list) {
    // Views drop their rows and read them again between these two calls, so the list may change
    // only inside them.
    beginResetModel();
    _list = std::move(list);
    endResetModel();
}

LicencesController::LicencesController(QObject* parent) : QObject(parent) {}

void LicencesController::setContext(ViewContext* context) {
    if (_context == context) return;
    _context = context;
    emit contextChanged();
}

QString LicencesController::toolkitLicencesText(const QString& licenceText, int year) {
    const AppLocalizations& l = appLocalizationsQml()->catalogue();
    // qVersion() gives the Qt version loaded at run time, which can differ from the one used to
    // build.
    QString text = QStringLiteral("QuorbixNet\n") + l.appVersion(AboutController::versionText(QStringLiteral(QN_APP_VERSION),
                                                                                             BuildConfig::instance().string("buildNumber"))) +
                   QStringLiteral("\n") + l.copyright(QString::number(year)) + QStringLiteral("\n\nQt ") + QString::fromLatin1(qVersion()) +
                   QStringLiteral(" (LGPL-3.0)");
    if (!licenceText.isEmpty()) text += QStringLiteral("\n\n") + licenceText;
    return text;
}

void LicencesController::openToolkitLicences() {
    DialogService* dialogs = DialogService::current();
    if (!dialogs || !dialogs->hasContext()) return;
    PremiumDialogRequest request;
    request.title = appLocalizationsQml()->catalogue().viewPackageLicenses();
    // The key must match a name under licenseTexts exactly; otherwise the message ends after the
    // version lines.
    request.message = toolkitLicencesText(_model.list().texts.value(QStringLiteral("LGPL-3.0-only")), QDate::currentDate().year());
    request.maxWidth = 560;
    request.actions = {PremiumDialogAction{appLocalizationsQml()->catalogue().close(), true, false, true, 0}};
    // The lambda captures nothing and takes its values as parameters, which are kept in the
    // coroutine frame. Captures would live in the temporary lambda and be gone once the coroutine
    // had suspended.
    spawn(QStringLiteral("licences_toolkit_page"), [](DialogService* d, PremiumDialogRequest r) -> Task<> {
        const std::optional<int> closed = co_await d->showCustom(std::move(r));
        (void)closed;
    }(dialogs, std::move(request)));
}

QString LicencesController::assetPath() { return QStringLiteral(":/QuorbixNet/assets/third_party_licenses.json"); }

namespace {
// A missing or null member is the empty text; any other non-text type fails the load.
QString textField(const Json& o, const char* key) {
    const auto it = o.find(key);
    if (it == o.end() || it->is_null()) return {};
    if (!it->is_string()) throw std::runtime_error(std::string("field ") + key + " is not text");
    return QString::fromStdString(it->get<std::string>());
}
} // namespace

// Throws internally for a bad shape and turns every std::exception into a logged warning and an
// empty optional. A missing or null "entries" or "licenseTexts" is not an error: a bare {} gives
// an empty list, which loadList treats as loaded.
std::optional<LicenceList> LicencesController::parse(const QByteArray& bytes) {
    try {
        const std::optional<Json> doc = parseJson(bytes);
        if (!doc || !doc->is_object()) throw std::runtime_error("not a JSON object");
        LicenceList list;
        const auto entries = doc->find("entries");
        if (entries != doc->end() && !entries->is_null()) {
            if (!entries->is_array()) throw std::runtime_error("entries is not a list");
            for (const Json& item : *entries) {
                // An item that is not an object is skipped, but a member of the wrong type inside
                // one fails the list. So [5, {"name": "A"}] gives one entry with an empty version,
                // while [{"name": 5}] gives no list at all.
                if (!item.is_object()) continue;
                list.entries.append({textField(item, "name"), textField(item, "version"), textField(item, "license"),
                                     textField(item, "copyright"), textField(item, "homepage"), textField(item, "category")});
            }
        }
        const auto texts = doc->find("licenseTexts");
        if (texts != doc->end() && !texts->is_null()) {
            if (!texts->is_object()) throw std::runtime_error("licenseTexts is not an object");
            // A text that is not a string is kept as its JSON form instead of failing the load.
            for (auto it = texts->begin(); it != texts->end(); ++it)
                list.texts.insert(QString::fromStdString(it.key()),
                                  it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString::fromStdString(it->dump()));
        }
        return list;
    } catch (const std::exception& e) {
        log::warn(QStringLiteral("Failed to load third_party_licenses.json: ") + QString::fromUtf8(e.what()));
        return std::nullopt;
    }
}

void LicencesController::applyCoreVersion(LicenceList& list, const std::optional<QString>& coreVersion) {
    // Without a usable answer the version from the file stays; otherwise each entry with the
    // matching name gets the new one.
    if (!coreVersion || coreVersion->isEmpty()) return;
    for (LicenceEntry& e : list.entries)
        if (e.name == QLatin1String("sing-box")) e.version = *coreVersion;
}

Task<std::optional<QString>> LicencesController::fetchCoreVersion() {
    VpnNativeApi* native = _context ? _context->services().vpnNative : nullptr;
    if (!native) co_return std::nullopt;
    try {
        // A core that does not answer leaves the file's version in place.
        Clock& clock = requiredClock(_context->services().clock, "LicencesController");
        // No member is read after the await, so this coroutine can finish even if the controller
        // has gone; new code below it that uses _context would need a check first.
        Task<QString> ask = native->getCoreVersion();
        const std::optional<QString> answer = co_await withTimeout(std::move(ask), 3000, clock, QStringLiteral("getCoreVersion"));
        if (!answer) co_return std::nullopt;
        // A blank answer counts as none, so it cannot wipe out the packaged version.
        const QString trimmed = answer->trimmed();
        if (trimmed.isEmpty()) co_return std::nullopt;
        co_return trimmed;
    } catch (const std::exception& e) {
        log::warn(QStringLiteral("getCoreVersion failed: ") + QString::fromUtf8(e.what()));
    }
    co_return std::nullopt;
}

void LicencesController::load() { spawn(QStringLiteral("licences_load"), loadList()); }

Task<> LicencesController::loadList() {
    // Taken before the await, since the page may be closed while the core is being asked.
    QPointer<LicencesController> self(this);
    // A second load during a running one returns without touching the state, so two runs cannot
    // fill the model in turn.
    if (_running) co_return;
    _running = true;
    _state = State::Loading;
    emit stateChanged();
    QFile file(assetPath());
    // Reads at most 4 MiB (4194304 bytes). A file that cannot be opened yields empty bytes, which
    // then fail in parse like any other bad content.
    const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.read(4 * 1024 * 1024) : QByteArray();
    std::optional<LicenceList> list = parse(bytes);
    // Awaited even when parsing failed, so the failure view can appear up to about 3 seconds
    // later.
    const std::optional<QString> core = co_await fetchCoreVersion();
    // Must come before any use of a member; only locals of the coroutine are still valid here if
    // the controller was destroyed.
    if (!self) co_return;
    // Cleared before the state is announced, so a Retry made in answer to stateChanged can start a
    // new run.
    _running = false;
    if (!list) {
        _state = State::Failed;
        emit stateChanged();
        co_return;
    }
    // The version goes in before the reset, so the rows need no later update, and the model is
    // filled before Loaded is announced, so a view reacting to the signal finds its rows.
    applyCoreVersion(*list, core);
    _model.reset(std::move(*list));
    _state = State::Loaded;
    emit stateChanged();
}

bool LicencesController::openUrl(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    // Text that is no URL or has no scheme is refused silently; a well-formed one with another
    // scheme, such as mailto, gets the error message below.
    if (!url.isValid() || url.scheme().isEmpty()) return false;
    const bool opened = (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http")) && QDesktopServices::openUrl(url);
    if (!opened) SnackbarService::instance().showError(settings_cards::texts().couldNotOpenLink());
    return opened;
}

void LicencesController::back() {
    if (_context) _context->navigator()->pop();
}

} // namespace qn
