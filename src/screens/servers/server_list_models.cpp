/*
 * Serves server rows and package rows to QML. A row with a valid nodeIndex is answered from the
 * shared PackageNodes at the moment the view asks, while headers and automatic nodes are answered
 * from the fields of the Row itself. setRows() replaces rows, nodes and selection test together,
 * because the indexes in the rows only make sense against the nodes they were built for.
 */
#include "screens/servers/server_list_models.h"
#include "utils/server_html.h"

namespace qn {

QVariant ServerRowModel::data(const QModelIndex& index, int role) const {
    const Row* r = row(index.row());
    if (!r) return {};
    // Node rows are answered here first. Roles this switch lacks, such as KindRole or
    // ExpandedRole, break out and fall through to the Row's own fields below.
    if (const ServerGrouping::PackageNodes* nodes = _nodesOf(*r)) {
        const qsizetype i = r->nodeIndex;
        switch (role) {
        case NameRole: return boundedServerText(nodes->name(i));
        // The code the grouped view filed the row under wins; the node's own is used only when the
        // row has none.
        case CountryCodeRole: return r->countryCode.isEmpty() ? nodes->countryCode(i) : r->countryCode;
        case AddressRole: return nodes->address(i);
        case PortRole: return nodes->port(i);
        case ProtocolRole: return nodes->protocol(i);
        case NodeKeyRole: return nodes->key(i);
        // The test may be an empty std::function, as setRows() defaults it, and calling that would
        // throw; such rows read as not selected.
        case SelectedRole: return _selected && _selected(nodes->at(i));
        // An empty switching key means no switch is running; without this check a node with an
        // empty key would show progress.
        case SwitchingRole: return !_switchingKey.isEmpty() && nodes->key(i) == _switchingKey;
        case DialableRole: return nodes->dialable(i);
        case ObjectNameRole: return QStringLiteral("node:") + nodes->name(i);
        default: break;
        }
    }
    switch (role) {
    case KindRole: return int(r->kind);
    case NameRole: return boundedServerText(r->name);
    case CountryCodeRole: return r->countryCode;
    case AddressRole: return r->address;
    case PortRole: return r->port;
    case ProtocolRole: return r->protocol;
    case NodeKeyRole: return r->nodeKey;
    case SelectedRole: return r->selected;
    case SwitchingRole: return !r->nodeKey.isEmpty() && r->nodeKey == _switchingKey;
    case AutoNodeIdRole: return r->autoNodeId;
    case DialableRole: return r->dialable;
    case TitleRole: return boundedServerText(r->title);
    case CountRole: return r->count;
    case ExpandedRole: return r->expanded;
    case GroupTypeRole: return r->groupType;
    case CardFillRole: return r->card.fill;
    case CardBorderRole: return r->card.border;
    case CardRadiusRole: return r->card.radius;
    case PlateStartRole: return r->plate.fill;
    case PlateEndRole: return r->plate.fillEnd;
    case PlateShadowRole: return r->plate.shadow;
    case PlateRadiusRole: return r->plate.radius;
    case IconRole: return r->icon;
    case ObjectNameRole:
        // Object names carry a prefix by kind and the raw text, not the bounded one: an automatic
        // node named "A" gives "node:A", a country header with code "DE" gives "country:DE".
        if (r->kind == Kind::AutoNode || r->kind == Kind::Server) return QStringLiteral("node:") + r->name;
        if (r->kind == Kind::GroupHeader) return QStringLiteral("group:") + r->title;
        return QStringLiteral("country:") + r->countryCode;
    default: return {};
    }
}

// Delegates bind to these strings, so renaming one breaks QML without a compile error. Two differ
// from their role: ObjectNameRole is "rowObjectName" and IconRole is "groupIcon".
QHash<int, QByteArray> ServerRowModel::roleNames() const {
    return {{KindRole, "kind"},         {NameRole, "name"},         {CountryCodeRole, "countryCode"}, {AddressRole, "address"},
            {PortRole, "port"},         {ProtocolRole, "protocol"}, {NodeKeyRole, "nodeKey"},         {SelectedRole, "selected"},
            {SwitchingRole, "switching"}, {AutoNodeIdRole, "autoNodeId"}, {DialableRole, "dialable"}, {TitleRole, "title"},
            {CountRole, "count"},       {ExpandedRole, "expanded"}, {GroupTypeRole, "groupType"},     {ObjectNameRole, "rowObjectName"},
            {CardFillRole, "cardFill"},  {CardBorderRole, "cardBorder"}, {CardRadiusRole, "cardRadius"}, {PlateStartRole, "plateStart"},
            {PlateEndRole, "plateEnd"},  {PlateShadowRole, "plateShadow"}, {PlateRadiusRole, "plateRadius"}, {IconRole, "groupIcon"}};
}

void ServerRowModel::setRows(std::vector<Row> rows, std::shared_ptr<const ServerGrouping::PackageNodes> nodes, SelectedTest selected) {
    // All three members change inside one reset, so the view cannot read new rows against old
    // nodes.
    beginResetModel();
    _rows = std::move(rows);
    _nodes = std::move(nodes);
    _selected = std::move(selected);
    endResetModel();
}

std::optional<ProductNode> ServerRowModel::nodeAt(int index) const {
    const Row* r = row(index);
    // Automatic nodes and headers give none, as does a Server row whose index lies outside the
    // current nodes.
    if (!r || r->kind != Kind::Server) return std::nullopt;
    if (const ServerGrouping::PackageNodes* nodes = _nodesOf(*r)) return nodes->at(r->nodeIndex);
    return std::nullopt;
}

void ServerRowModel::setSwitchingKey(const QString& key) {
    if (key == _switchingKey) return;
    // Stored before the signal, since the view reads it back through data(). With 120 rows the
    // notice spans 0 to 119, covering both the row that loses the circle and the one that gains
    // it.
    _switchingKey = key;
    // One notice over the list: the view asks again only for the rows it shows.
    if (!_rows.empty()) emit dataChanged(index(0), index(int(_rows.size()) - 1), {SwitchingRole});
}

QVariant ServerPackageModel::data(const QModelIndex& index, int role) const {
    if (index.row() < 0 || index.row() >= _rows.size()) return {};
    const Row& r = _rows[index.row()];
    switch (role) {
    case NameRole: return boundedServerText(r.name);
    case UuidRole: return r.uuid;
    case CurrentRole: return r.current;
    case ObjectNameRole: return QStringLiteral("package:") + r.name;
    default: return {};
    }
}

QHash<int, QByteArray> ServerPackageModel::roleNames() const {
    return {{NameRole, "name"}, {UuidRole, "uuid"}, {CurrentRole, "current"}, {ObjectNameRole, "packageObjectName"}};
}

void ServerPackageModel::setRows(QList<Row> rows) {
    // An equal list causes no reset, so an open menu keeps its state; a change in one row's
    // current flag is enough to rebuild it.
    if (rows == _rows) return;
    beginResetModel();
    _rows = std::move(rows);
    endResetModel();
}

} // namespace qn
