#pragma once
// The open-source licences page: the packaged licence list, with the running core's version on
// its own entry, as a list model; a list that cannot be read shows the failure view with Retry.
#include "app/view_context.h"
#include "core/async/task.h"

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <optional>

namespace qn {

struct LicenceEntry {
    QString name;
    QString version;
    QString license;
    QString copyright;
    QString homepage;
    QString category;
};

struct LicenceList {
    QList<LicenceEntry> entries;
    QHash<QString, QString> texts;
};

class LicenceListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ANONYMOUS

public:
    enum Role { NameRole = Qt::UserRole + 1, VersionRole, LicenseRole, CopyrightRole, HomepageRole, CoreRole, TextRole };
    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(_list.entries.size()); }
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    void reset(LicenceList list);
    const LicenceList& list() const { return _list; }
    // What the page shows for a licence name.
    static QString entryName(const QString& name);
    static QString licenceLabel(const QString& licence);

private:
    LicenceList _list;
};

class LicencesController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qn::ViewContext* context READ context WRITE setContext NOTIFY contextChanged)
    Q_PROPERTY(State state READ state NOTIFY stateChanged)
    Q_PROPERTY(qn::LicenceListModel* entries READ entries CONSTANT)

public:
    enum class State { Loading, Loaded, Failed };
    Q_ENUM(State)

    explicit LicencesController(QObject* parent = nullptr);

    ViewContext* context() const { return _context; }
    void setContext(ViewContext* context);
    State state() const { return _state; }
    LicenceListModel* entries() { return &_model; }

    // Loads once the page is up; Retry after a failure loads again.
    Q_INVOKABLE void load();
    Task<> loadList();
    Q_INVOKABLE bool openUrl(const QString& url);
    // The toolkit's licence page: the application's name, version and rights line, then the toolkit's
    // version and licence text.
    Q_INVOKABLE void openToolkitLicences();
    static QString toolkitLicencesText(const QString& licenceText, int year);
    Q_INVOKABLE void back();

    // Any member of the wrong type fails the whole list (none), as does text that is not an object.
    static std::optional<LicenceList> parse(const QByteArray& bytes);
    static void applyCoreVersion(LicenceList& list, const std::optional<QString>& coreVersion);
    static QString assetPath();

signals:
    void contextChanged();
    void stateChanged();

private:
    Task<std::optional<QString>> fetchCoreVersion();

    QPointer<ViewContext> _context;
    State _state = State::Loading;
    bool _running = false;
    LicenceListModel _model;
};

} // namespace qn
