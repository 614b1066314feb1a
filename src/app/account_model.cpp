/*
 * Mirrors the account state's four notifiers into properties and a package list that views bind
 * to, and runs the sign-out. bind() registers one listener per notifier, and all four lead to
 * readAccount(), which rereads everything and passes it through setters that emit only on a
 * difference. Sign-out starts in signOut() or confirmSignOut() and continues in coroutines guarded
 * by _signingOut, so a second request during a running one does nothing. The model may be
 * destroyed during a wait, so the coroutines hold a QPointer to it and test that before using
 * members again.
 */
#include "app/account_model.h"

#include "app/l10n_qml.h"
#include "app/navigator.h"
#include "app_localizations.h"
#include "core/async/spawn.h"
#include "core/log/log.h"
#include "services/account/app_state_service.h"
#include "services/account/auth_service.h"
#include "services/ui/dialog_service.h"
#include "services/vpn/vpn_service.h"
#include "utils/server_html.h"

#include <QPointer>

namespace qn {

namespace {
constexpr const char* kTag = "[Account]";

// The switch has no default, so a compiler can warn when a state is added; notLogin and any value
// outside the enum end as SignedOut.
AccountModel::Status statusOf(UserState state) {
    switch (state) {
    case UserState::notLogin: break;
    case UserState::loginNormal: return AccountModel::Status::Active;
    case UserState::loginExpired: return AccountModel::Status::Expired;
    case UserState::loginSuspended: return AccountModel::Status::Suspended;
    case UserState::loginInactive: return AccountModel::Status::Inactive;
    }
    return AccountModel::Status::SignedOut;
}
} // namespace

// Inverse of statusOf(): the five values pair one to one, so a new state has to be added to both
// switches.
UserState AccountModel::userState() const {
    switch (_status) {
    case Status::SignedOut: break;
    case Status::Active: return UserState::loginNormal;
    case Status::Expired: return UserState::loginExpired;
    case Status::Suspended: return UserState::loginSuspended;
    case Status::Inactive: return UserState::loginInactive;
    }
    return UserState::notLogin;
}

QVariant PackageListModel::data(const QModelIndex& index, int role) const {
    // A valid index has a row of at least 0, which leaves only the upper bound to test.
    if (!index.isValid() || index.row() >= _rows.size()) return {};
    const Row& row = _rows[index.row()];
    switch (role) {
    case Qt::DisplayRole:
    // The name is bounded here, on reading; rows() still returns it as it was set.
    case NameRole: return boundedServerText(row.name);
    case DueDateRole: return row.dueDate;
    case SelectedRole: return row.selected;
    default: return {};
    }
}

QHash<int, QByteArray> PackageListModel::roleNames() const {
    return {{NameRole, "name"}, {DueDateRole, "dueDate"}, {SelectedRole, "selected"}};
}

void PackageListModel::setRows(QList<Row> rows) {
    // readAccount() hands over the rows on every notification, even when only the loading flag
    // changed. Without this test each one would reset the model and make views rebuild their
    // delegates.
    if (rows == _rows) return;
    beginResetModel();
    _rows = std::move(rows);
    endResetModel();
}

// Ties the four listener ids to the state they were registered with, so dropping this object ends
// the binding. The destructor uses appState unchecked: it must be set right after construction,
// and the service must outlive the binding.
struct AccountModel::Subscriptions {
    AppStateService* appState = nullptr;
    int user = 0, products = 0, selected = 0, loading = 0;
    ~Subscriptions() {
        appState->userStateNotifier.removeListener(user);
        appState->productsNotifier().removeListener(products);
        appState->selectedProductNotifier.removeListener(selected);
        appState->isLoadingNotifier.removeListener(loading);
    }
};

AccountModel::AccountModel(QObject* parent) : QObject(parent), _packages(this) {}

// Defined here because unique_ptr needs the complete Subscriptions type to destroy it; this also
// removes the listeners.
AccountModel::~AccountModel() = default;

void AccountModel::bind(AppStateService& appState, SignOutServices signOut) {
    // Drops an earlier binding first, so the model never listens to two states at once.
    unbind();
    _signOutServices = signOut;
    auto subs = std::make_unique<Subscriptions>();
    subs->appState = &appState;
    subs->user = appState.userStateNotifier.addListener([this] { readAccount(); });
    subs->products = appState.productsNotifier().addListener([this] { readAccount(); });
    subs->selected = appState.selectedProductNotifier.addListener([this] { readAccount(); });
    subs->loading = appState.isLoadingNotifier.addListener([this] { readAccount(); });
    // Must precede readAccount(), which reaches the state through _subscriptions.
    _subscriptions = std::move(subs);
    readAccount();
}

void AccountModel::unbind() {
    // The values last read stay visible; with _subscriptions null the sign-out methods return at
    // once.
    _subscriptions.reset();
    _signOutServices = {};
}

// Call only while bound, since _subscriptions is dereferenced unchecked.
void AccountModel::readAccount() {
    AppStateService& appState = *_subscriptions->appState;
    const auto& products = appState.productsNotifier().value();
    const auto& selected = appState.selectedProductNotifier.value();
    QList<PackageListModel::Row> rows;
    int selectedIndex = -1;
    for (const UserProductsResponse& product : products) {
        // The test of selected->uuid keeps a selection without a uuid from matching products that
        // also lack one.
        const bool isSelected = selected && selected->uuid && product.uuid == selected->uuid;
        // The size before the append is the index of the coming row, and the first match wins.
        // With uuids A, B, B and B selected, the index is 1 while rows 1 and 2 are both marked
        // selected.
        if (isSelected && selectedIndex < 0) selectedIndex = int(rows.size());
        rows.append({product.name.value_or(QString()), product.dueDate.value_or(QString()), isSelected});
    }
    setPackages(std::move(rows), selectedIndex);
    setEmail(selected && selected->email ? *selected->email : QString());
    setStatus(statusOf(appState.userStateNotifier.value()));
    setLoading(appState.isLoadingNotifier.value());
}

// The properties share changed(), so one readAccount() can emit it up to four times. A handler may
// run between two setters and see the new email beside the old status.
void AccountModel::setStatus(Status status) {
    if (status == _status) return;
    _status = status;
    emit changed();
}

void AccountModel::setEmail(const QString& email) {
    if (email == _email) return;
    _email = email;
    emit changed();
}

void AccountModel::setPackages(QList<PackageListModel::Row> rows, int selected) {
    // The rows go in before changed() is emitted, so a handler finds the new index pointing into
    // the new list.
    _packages.setRows(std::move(rows));
    if (selected == _selectedPackage) return;
    _selectedPackage = selected;
    emit changed();
}

void AccountModel::setLoading(bool loading) {
    if (loading == _loading) return;
    _loading = loading;
    emit changed();
}

void AccountModel::signOut() {
    if (_signingOut || !_subscriptions) return;
    spawn(QStringLiteral("AccountModel.signOut"), signOutTask());
}

void AccountModel::confirmSignOut() {
    if (_signingOut || !_subscriptions) return;
    spawn(QStringLiteral("AccountModel.confirmSignOut"), confirmSignOutTask());
}

Task<> AccountModel::confirmSignOutTask() {
    // Repeated from confirmSignOut() because this task is public and can be awaited directly.
    if (_signingOut || !_subscriptions) co_return;
    const QPointer<AccountModel> self(this);
    const AppLocalizations& t = appLocalizationsQml()->catalogue();
    const bool confirmed = co_await DialogService::showPremiumConfirmation(DialogService::current(), t.cancel(), t.confirm(),
                                                                          t.logoutConfirmMessage(), t.logoutConfirmTitle(), true);
    if (!confirmed || !self) co_return;
    // signOutTask() tests its guard again, so if another sign-out began or unbind() ran while the
    // dialog was open, confirming does nothing.
    co_await signOutTask();
}

// The one sign-out of the application state (tunnel, timers, caches, credentials, settings); the
// sign-in screen shows either way.
Task<> AccountModel::signOutTask() {
    if (_signingOut || !_subscriptions) co_return;
    // Set before the first wait, so a call arriving during logout() already sees it.
    _signingOut = true;
    emit changed();
    AppStateService* appState = _subscriptions->appState;
    // Copied before the wait because unbind() may clear _signOutServices during it, and the
    // navigator is still needed afterwards.
    const SignOutServices services = _signOutServices;
    const QPointer<AccountModel> self(this);
    try {
        co_await appState->logout();
    } catch (const std::exception& e) {
        log::error(QString(kTag) + " ❌ Sign-out failed: " + QString::fromUtf8(e.what()));
    }
    if (!self) co_return;  // the root is going away
    // Cleared before the signals, so their handlers find the model idle.
    _signingOut = false;
    emit changed();
    emit signedOut();
    if (services.navigator) services.navigator->resetTo(Navigator::Route::Login);
}

} // namespace qn
