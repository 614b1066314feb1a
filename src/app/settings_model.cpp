/*
 * Keeps one row per bindable settings field and turns saved settings and remote overrides into
 * changes of those rows. The constructor fills the rows with defaults, so views have something to
 * show before bind. After bind, a settings notification leads to setSettings and a new remote
 * revision to readRemote, which calls setLock. Both setters compare first and signal only real
 * changes, through dataChanged for list views and through the revision for bindings by key.
 */
#include "app/settings_model.h"

#include "app/l10n_qml.h"
#include "app_localizations.h"
#include "core/json/json.h"
#include "models/saved_settings.h"
#include "services/account/app_state_service.h"
#include "services/settings/remote_config_service.h"

#include <QVariantList>
#include <QVariantMap>
#include <variant>

namespace qn {

namespace {
// Converts recursively, so nested arrays and objects become lists and maps. Integers keep their
// sign kind at 64 bits, and JSON null becomes an invalid QVariant, which QML reads as undefined.
QVariant toVariant(const Json& json) {
    switch (json.type()) {
    case Json::value_t::boolean: return json.get<bool>();
    case Json::value_t::number_integer: return QVariant::fromValue(json.get<qint64>());
    case Json::value_t::number_unsigned: return QVariant::fromValue(json.get<quint64>());
    case Json::value_t::number_float: return json.get<double>();
    case Json::value_t::string: return QString::fromStdString(json.get<std::string>());
    case Json::value_t::array: {
        QVariantList list;
        for (const Json& item : json) list.append(toVariant(item));
        return list;
    }
    case Json::value_t::object: {
        QVariantMap map;
        for (auto it = json.begin(); it != json.end(); ++it) map.insert(QString::fromStdString(it.key()), toVariant(it.value()));
        return map;
    }
    default: return {};
    }
}

// The JSON form of a record, member by member as the field table names them.
Json jsonOf(const SavedSettings& settings) { return settings.toJson(); }
} // namespace

struct SettingsModel::Row {
    QString key;
    QString remoteKey;  // empty: the remote configuration cannot lock the field
    QVariant value;
    QVariant defaultValue;
    Lock lock;
};

struct SettingsModel::Subscriptions {
    AppStateService* appState = nullptr;
    RemoteConfigService* remote = nullptr;
    int settings = 0;
    QMetaObject::Connection revision;
    // Ends both subscriptions, so dropping the struct is all unbind has to do. It dereferences
    // appState, which therefore must be set and must outlive the binding.
    ~Subscriptions() {
        appState->savedSettingsNotifier.removeListener(settings);
        QObject::disconnect(revision);
    }
};

SettingsModel::SettingsModel(QObject* parent) : QAbstractListModel(parent) {
    const Json defaults = jsonOf(SavedSettings::defaults());
    for (const SettingsField& field : settingsFields()) {
        if (std::holds_alternative<std::monostate>(field.member)) continue;  // written-only mirrors of older shapes
        Row row;
        row.key = field.keyText();
        // A field with a remote key but no force lock gets an empty remoteKey here, and readRemote
        // then passes it over.
        if (field.remoteKey && field.forceLock != SettingsForceLock::none) row.remoteKey = QString::fromLatin1(field.remoteKey);
        // A field absent from the defaults' JSON keeps an invalid QVariant as its default and
        // starting value.
        const auto it = defaults.find(field.key);
        if (it != defaults.end()) row.defaultValue = toVariant(*it);
        row.value = row.defaultValue;
        _rows.push_back(std::move(row));
    }
}

// Defined here because Row and Subscriptions are incomplete types in the header; destroying the
// model also ends its subscriptions.
SettingsModel::~SettingsModel() = default;

void SettingsModel::bind(AppStateService& appState, RemoteConfigService& remote) {
    // Drops an earlier binding first, so binding twice does not leave two listeners feeding the
    // same rows.
    unbind();
    auto subs = std::make_unique<Subscriptions>();
    subs->appState = &appState;
    // The callback reads through _subscriptions, which is assigned further down. While the
    // notifier holds no settings, the rows keep their values.
    subs->settings = appState.savedSettingsNotifier.addListener([this] {
        if (const auto& settings = _subscriptions->appState->savedSettingsNotifier.value()) setSettings(*settings);
    });
    subs->remote = &remote;
    subs->revision = connect(&remote, &RemoteConfigService::configRevisionChanged, this, &SettingsModel::readRemote);
    _subscriptions = std::move(subs);
    // The subscriptions report later changes only as they come, so the present settings and locks
    // are read once here.
    if (const auto& settings = appState.savedSettingsNotifier.value()) setSettings(*settings);
    readRemote();
}

void SettingsModel::readRemote() {
    if (!_subscriptions) return;
    for (const Row& row : _rows) {
        if (row.remoteKey.isEmpty()) continue;
        const RemoteOverrideState state = _subscriptions->remote->overrideFor(row.remoteKey);
        // An override without a reason is stored with an empty one, for which lockReason gives the
        // general text.
        setLock(row.key, Lock{state.active, state.reason.value_or(QString())});
    }
}

// The rows keep their last values and locks; only the updates stop.
void SettingsModel::unbind() { _subscriptions.reset(); }

// The list is flat: a valid parent is a row, and rows have no children.
int SettingsModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(_rows.size()); }

QVariant SettingsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(_rows.size())) return {};
    const Row& row = _rows[size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    case KeyRole: return row.key;
    case ValueRole: return row.value;
    case DefaultRole: return row.defaultValue;
    case LockedRole: return row.lock.active;
    case LockReasonRole: return lockReason(row.key);
    default: return {};
    }
}

QHash<int, QByteArray> SettingsModel::roleNames() const {
    return {{KeyRole, "key"}, {ValueRole, "value"}, {DefaultRole, "defaultValue"}, {LockedRole, "locked"},
            {LockReasonRole, "lockReason"}};
}

// Returns -1 for an unknown key, which callers must check before they index _rows.
int SettingsModel::rowOf(const QString& key) const {
    for (size_t i = 0; i < _rows.size(); ++i)
        if (_rows[i].key == key) return int(i);
    return -1;
}

QVariant SettingsModel::value(const QString& key) const {
    const int row = rowOf(key);
    return row < 0 ? QVariant() : _rows[size_t(row)].value;
}

QVariant SettingsModel::defaultValue(const QString& key) const {
    const int row = rowOf(key);
    return row < 0 ? QVariant() : _rows[size_t(row)].defaultValue;
}

bool SettingsModel::locked(const QString& key) const {
    const int row = rowOf(key);
    return row >= 0 && _rows[size_t(row)].lock.active;
}

QString SettingsModel::lockReason(const QString& key) const {
    const int row = rowOf(key);
    if (row < 0 || !_rows[size_t(row)].lock.active) return {};
    const AppLocalizations& texts = appLocalizationsQml()->catalogue();
    const QString& reason = _rows[size_t(row)].lock.reason;
    return reason.isEmpty() ? texts.managedByAdmin() : texts.managedByAdminReason(reason);
}

void SettingsModel::setSettings(const SavedSettings& settings) {
    const Json json = jsonOf(settings);
    bool any = false;
    for (size_t i = 0; i < _rows.size(); ++i) {
        // A field missing from the JSON becomes undefined, not its default. Each changed row emits
        // its own dataChanged, while the revision rises once for the whole call: three changed
        // fields give three dataChanged and one changed.
        const auto it = json.find(_rows[i].key.toStdString());
        const QVariant value = it == json.end() ? QVariant() : toVariant(*it);
        if (value == _rows[i].value) continue;
        _rows[i].value = value;
        any = true;
        const QModelIndex at = index(int(i));
        emit dataChanged(at, at, {ValueRole});
    }
    if (!any) return;
    ++_revision;
    emit changed();
}

void SettingsModel::setLock(const QString& key, Lock lock) {
    const int row = rowOf(key);
    if (row < 0) return;
    Lock& current = _rows[size_t(row)].lock;
    // readRemote sends every lockable row through here on each remote revision, so unchanged locks
    // must stay silent. Unlike setSettings, each changed lock raises the revision by itself.
    if (current.active == lock.active && current.reason == lock.reason) return;
    current = std::move(lock);
    const QModelIndex at = index(row);
    emit dataChanged(at, at, {LockedRole, LockReasonRole});
    ++_revision;
    emit changed();
}

} // namespace qn
