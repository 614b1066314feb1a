#pragma once
// The account as every screen shows it: who is signed in and in what standing, the packages and the
// chosen one. Bridges the account state's notifiers once for all views, and holds the views' one
// way to sign out.
#include "core/async/task.h"
#include "models/user_state.h"

#include <QAbstractListModel>
#include <QObject>
#include <QQmlEngine>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <memory>

namespace qn {

class AppStateService;
class AuthService;
class Navigator;
class VPNService;
struct UserProductsResponse;

// The account's packages, in the order the account lists them.
class PackageListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("reached through ViewContext.account.packages")

public:
    enum Role { NameRole = Qt::UserRole + 1, DueDateRole, SelectedRole };
    struct Row {
        QString name;
        QString dueDate;
        bool selected = false;
        bool operator==(const Row&) const = default;
    };
    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(_rows.size()); }
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    void setRows(QList<Row> rows);
    const QList<Row>& rows() const { return _rows; }

private:
    QList<Row> _rows;
};

class AccountModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("reached through ViewContext.account")
    Q_PROPERTY(Status status READ status NOTIFY changed)
    Q_PROPERTY(bool signedIn READ signedIn NOTIFY changed)
    Q_PROPERTY(QString email READ email NOTIFY changed)
    Q_PROPERTY(qn::PackageListModel* packages READ packages CONSTANT)
    // Index into packages; -1 when none is chosen.
    Q_PROPERTY(int selectedPackage READ selectedPackage NOTIFY changed)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool signingOut READ signingOut NOTIFY changed)

public:
    enum class Status { SignedOut, Active, Expired, Suspended, Inactive };
    Q_ENUM(Status)

    explicit AccountModel(QObject* parent = nullptr);
    ~AccountModel() override;

    // What sign-out needs besides the account state.
    struct SignOutServices {
        VPNService* vpn = nullptr;
        AuthService* auth = nullptr;
        Navigator* navigator = nullptr;
    };
    // Follows the account state until unbind() or the model's end.
    void bind(AppStateService& appState, SignOutServices signOut);
    void unbind();

    Status status() const { return _status; }
    UserState userState() const;
    bool signedIn() const { return _status != Status::SignedOut; }
    QString email() const { return _email; }
    PackageListModel* packages() { return &_packages; }
    int selectedPackage() const { return _selectedPackage; }
    bool loading() const { return _loading; }
    bool signingOut() const { return _signingOut; }

    // The views' one sign-out (home, settings and the tray call it): the account operation of the
    // application state, then the sign-in screen.
    Q_INVOKABLE void signOut();
    Task<> signOutTask();
    // Asks first ("Are you sure you want to logout?"); signs out only on Confirm.
    Q_INVOKABLE void confirmSignOut();
    Task<> confirmSignOutTask();

    // What the bridge sets; previews set them directly to show a state.
    void setStatus(Status status);
    void setEmail(const QString& email);
    void setPackages(QList<PackageListModel::Row> rows, int selected);
    void setLoading(bool loading);

signals:
    void changed();
    void signedOut();

private:
    void readAccount();
    struct Subscriptions;
    std::unique_ptr<Subscriptions> _subscriptions;
    SignOutServices _signOutServices;
    PackageListModel _packages;
    Status _status = Status::SignedOut;
    QString _email;
    int _selectedPackage = -1;
    bool _loading = false;
    bool _signingOut = false;
};

} // namespace qn
