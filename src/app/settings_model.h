#pragma once
// Every setting as views bind it, one row per field of the settings field table: its value, its
// built-in default, and whether the remote configuration locks it (with the reason shown). A
// settings card binds a field by key, with no getter per setting.
#include <QAbstractListModel>
#include <QQmlEngine>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <memory>

namespace qn {

class AppStateService;
class RemoteConfigService;
class SavedSettings;

class SettingsModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("reached through ViewContext.settings")
    // Bumped on every change, so bindings through value()/locked() re-evaluate.
    Q_PROPERTY(int revision READ revision NOTIFY changed)

public:
    enum Role { KeyRole = Qt::UserRole + 1, ValueRole, DefaultRole, LockedRole, LockReasonRole };

    explicit SettingsModel(QObject* parent = nullptr);
    ~SettingsModel() override;

    // Follows the saved settings and the remote configuration until unbind() or the model's end.
    void bind(AppStateService& appState, RemoteConfigService& remote);
    void unbind();

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int revision() const { return _revision; }
    // By JSON key; an unknown key reads as undefined, unlocked.
    Q_INVOKABLE QVariant value(const QString& key) const;
    Q_INVOKABLE QVariant defaultValue(const QString& key) const;
    Q_INVOKABLE bool locked(const QString& key) const;
    // "Managed by administrator", with the remote configuration's reason when it gives one.
    Q_INVOKABLE QString lockReason(const QString& key) const;

    // What the bridge sets; previews set them directly to show a state.
    void setSettings(const SavedSettings& settings);
    struct Lock {
        bool active = false;
        QString reason;  // the remote configuration's; may be empty
    };
    void setLock(const QString& key, Lock lock);

signals:
    void changed();

private:
    int rowOf(const QString& key) const;
    void readRemote();
    struct Row;
    struct Subscriptions;
    std::vector<Row> _rows;
    std::unique_ptr<Subscriptions> _subscriptions;
    int _revision = 0;
};

} // namespace qn
