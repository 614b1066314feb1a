#pragma once
// The server list's rows for QML: the flat list (automatic nodes, country automatic nodes, every
// node of the package) and the grouped list (group headers with their entries when open). Rows are
// built by the controller from the pure grouping functions; the delegate draws one tile. A node's
// row holds only its position in the package's nodes: what it shows is read when the view asks,
// so only the rows scrolled into view are ever worked out.
#include "models/products/auto_node.h"
#include "models/products/product_models.h"
#include "screens/servers/server_grouping.h"
#include "screens/servers/server_decoration_cache.h"

#include <QAbstractListModel>
#include <QList>
#include <QQmlEngine>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace qn {

class ServerRowModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by ServerListController")

public:
    enum class Kind { GroupHeader, AutoNode, CountryHeader, Server };
    Q_ENUM(Kind)
    enum Role {
        KindRole = Qt::UserRole + 1,
        NameRole,
        CountryCodeRole,
        AddressRole,
        PortRole,
        ProtocolRole,
        NodeKeyRole,
        SelectedRole,
        SwitchingRole,
        AutoNodeIdRole,
        DialableRole,
        TitleRole,
        CountRole,
        ExpandedRole,
        GroupTypeRole,
        ObjectNameRole,
        CardFillRole,
        CardBorderRole,
        CardRadiusRole,
        PlateStartRole,
        PlateEndRole,
        PlateShadowRole,
        PlateRadiusRole,
        IconRole,
    };

    struct Row {
        Kind kind = Kind::Server;
        QString name;
        QString countryCode;
        QString address;
        qint64 port = 0;
        QString protocol;
        QString nodeKey;
        bool selected = false;
        QString autoNodeId;
        bool dialable = true;
        QString title;
        int count = 0;
        bool expanded = false;
        int groupType = -1;
        // Group headers: the shared card and icon plate, and the icon.
        GroupDecoration card;
        GroupDecoration plate;
        QString icon;
        // Nodes: the position in the model's package nodes; the row's own texts stay empty, except
        // the country code the grouped view files it under.
        qsizetype nodeIndex = -1;
        std::shared_ptr<const AutoNode> autoNode;  // automatic nodes only
    };
    // Whether a node is the selected one, asked for rows in view.
    using SelectedTest = std::function<bool(const ProductNode&)>;

    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(_rows.size()); }
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void setRows(std::vector<Row> rows, std::shared_ptr<const ServerGrouping::PackageNodes> nodes = {}, SelectedTest selected = {});
    const std::vector<Row>& rows() const { return _rows; }
    const Row* row(int index) const { return index >= 0 && index < int(_rows.size()) ? &_rows[size_t(index)] : nullptr; }
    // The node a row stands for (a copy), none for other rows.
    std::optional<ProductNode> nodeAt(int index) const;
    // The value the view reads for a row (role as in data()).
    QVariant value(int index, Role role) const { return data(this->index(index), role); }
    // The key of the node a switch is moving to: its row shows the progress circle.
    void setSwitchingKey(const QString& key);

private:
    const ServerGrouping::PackageNodes* _nodesOf(const Row& r) const { return r.nodeIndex >= 0 && _nodes && r.nodeIndex < _nodes->size() ? _nodes.get() : nullptr; }
    std::vector<Row> _rows;
    std::shared_ptr<const ServerGrouping::PackageNodes> _nodes;
    SelectedTest _selected;
    QString _switchingKey;
};

// The packages the selector's menu offers, in the valid list's order.
class ServerPackageModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by ServerListController")

public:
    enum Role { NameRole = Qt::UserRole + 1, UuidRole, CurrentRole, ObjectNameRole };
    struct Row {
        QString name;
        QString uuid;
        bool current = false;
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

} // namespace qn
