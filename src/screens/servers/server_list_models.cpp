#include "screens/servers/server_list_models.h"

namespace qn {

QVariant ServerRowModel::data(const QModelIndex& index, int role) const {
    const Row* r = row(index.row());
    if (!r) return {};
    switch (role) {
    case KindRole: return int(r->kind);
    case NameRole: return r->name;
    case CountryCodeRole: return r->countryCode;
    case AddressRole: return r->address;
    case PortRole: return r->port;
    case ProtocolRole: return r->protocol;
    case NodeKeyRole: return r->nodeKey;
    case SelectedRole: return r->selected;
    case SwitchingRole: return !r->nodeKey.isEmpty() && r->nodeKey == _switchingKey;
    case AutoNodeIdRole: return r->autoNodeId;
    case DialableRole: return r->dialable;
    case TitleRole: return r->title;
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
        if (r->kind == Kind::AutoNode || r->kind == Kind::Server) return QStringLiteral("node:") + r->name;
        if (r->kind == Kind::GroupHeader) return QStringLiteral("group:") + r->title;
        return QStringLiteral("country:") + r->countryCode;
    default: return {};
    }
}

QHash<int, QByteArray> ServerRowModel::roleNames() const {
    return {{KindRole, "kind"},         {NameRole, "name"},         {CountryCodeRole, "countryCode"}, {AddressRole, "address"},
            {PortRole, "port"},         {ProtocolRole, "protocol"}, {NodeKeyRole, "nodeKey"},         {SelectedRole, "selected"},
            {SwitchingRole, "switching"}, {AutoNodeIdRole, "autoNodeId"}, {DialableRole, "dialable"}, {TitleRole, "title"},
            {CountRole, "count"},       {ExpandedRole, "expanded"}, {GroupTypeRole, "groupType"},     {ObjectNameRole, "rowObjectName"},
            {CardFillRole, "cardFill"},  {CardBorderRole, "cardBorder"}, {CardRadiusRole, "cardRadius"}, {PlateStartRole, "plateStart"},
            {PlateEndRole, "plateEnd"},  {PlateShadowRole, "plateShadow"}, {PlateRadiusRole, "plateRadius"}, {IconRole, "groupIcon"}};
}

void ServerRowModel::setRows(std::vector<Row> rows) {
    beginResetModel();
    _rows = std::move(rows);
    endResetModel();
}

void ServerRowModel::setSwitchingKey(const QString& key) {
    if (key == _switchingKey) return;
    const QString previous = _switchingKey;
    _switchingKey = key;
    for (size_t i = 0; i < _rows.size(); ++i) {
        const QString& k = _rows[i].nodeKey;
        if (!k.isEmpty() && (k == previous || k == key)) emit dataChanged(index(int(i)), index(int(i)), {SwitchingRole});
    }
}

QVariant ServerPackageModel::data(const QModelIndex& index, int role) const {
    if (index.row() < 0 || index.row() >= _rows.size()) return {};
    const Row& r = _rows[index.row()];
    switch (role) {
    case NameRole: return r.name;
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
    if (rows == _rows) return;
    beginResetModel();
    _rows = std::move(rows);
    endResetModel();
}

} // namespace qn
