/*
 * Keeps finished card and plate decorations in a bounded least-recently-used cache and maps each
 * group type to its plate colours and glyph. groupContainer and groupIcon put what varies into a
 * key and go through get, which returns the stored decoration or runs the builder. _order owns the
 * entries and _index points into it, so the two must change together.
 */
#include "screens/servers/server_decoration_cache.h"

namespace qn {

GroupDecoration ServerDecorationCache::get(const QString& key, const std::function<GroupDecoration()>& builder) {
    if (const auto it = _index.find(key); it != _index.end()) {
        // splice relinks the entry at the end without copying it and keeps its iterator valid, so
        // _index needs no update.
        _order.splice(_order.end(), _order, it.value());
        return it.value()->second;
    }
    // Runs before anything is changed, so a builder that throws leaves the cache as it was.
    GroupDecoration built = builder();
    if (int(_order.size()) >= kMaxSize) {
        // The index entry goes first because its key is read from the front element. With 100
        // entries stored, adding another drops one and the size stays 100.
        _index.remove(_order.front().first);
        _order.pop_front();
    }
    _order.emplace_back(key, built);
    _index.insert(key, std::prev(_order.end()));
    return built;
}

// The dark card's key is "group_container_true_16.0". Any new input to groupContainer has to enter
// the key, or one look would be served for another.
QString ServerDecorationCache::groupContainerKey(bool dark) {
    return QStringLiteral("group_container_%1_%2").arg(dark ? QStringLiteral("true") : QStringLiteral("false"), QString::number(kCardRadius, 'f', 1));
}

QString ServerDecorationCache::groupIconKey(const ServerGroupColors::Plate& colors) {
    const size_t hash = qHashMulti(0, colors.start.rgba(), colors.end.rgba());
    return QStringLiteral("group_icon_%1_%2").arg(QString::number(qulonglong(hash)), QString::number(kPlateRadius, 'f', 1));
}

GroupDecoration ServerDecorationCache::groupContainer(bool dark) {
    return get(groupContainerKey(dark), [dark] {
        GroupDecoration d;
        // Both gradient ends get the same colour, which makes the card a flat fill.
        d.fill = d.fillEnd = ServerGroupColors::cardFill(dark);
        d.border = ServerGroupColors::cardBorder(dark);
        d.radius = kCardRadius;
        return d;
    });
}

GroupDecoration ServerDecorationCache::groupIcon(const ServerGroupColors::Plate& colors) {
    // Capturing by reference is fine here because get runs the builder before it returns.
    return get(groupIconKey(colors), [&colors] {
        GroupDecoration d;
        d.fill = colors.start;
        d.fillEnd = colors.end;
        d.shadow = colors.start;
        d.shadow.setAlphaF(0.3f);
        d.radius = kPlateRadius;
        d.shadowOffsetY = 2;
        d.shadowBlur = 8;
        return d;
    });
}

void ServerDecorationCache::clear() {
    _order.clear();
    _index.clear();
}

// The return after the switch covers values outside the enumerators. The result is a reference, so
// the colour functions must return objects that outlive the call.
const ServerGroupColors::Plate& groupPlateColors(ServerGroupType type) {
    using namespace ServerGroupColors;
    switch (type) {
    case ServerGroupType::countryAuto: return primaryBlue();
    case ServerGroupType::premium: return gold();
    case ServerGroupType::relay: return purple();
    case ServerGroupType::ipv6: return cyan();
    case ServerGroupType::vmess: return green();
    case ServerGroupType::vless: return lightBlue();
    case ServerGroupType::trojan: return deepPurple();
    case ServerGroupType::shadowsocks: return blueGrey();
    case ServerGroupType::hysteria2: return deepOrange();
    case ServerGroupType::anytls: return pink();
    case ServerGroupType::global: return brightCyan();
    case ServerGroupType::standard:
    case ServerGroupType::unsupported: return grey();
    }
    return grey();
}

// A value outside the enumerators gives an empty glyph.
QString groupIconGlyph(ServerGroupType type) {
    switch (type) {
    case ServerGroupType::countryAuto: return QStringLiteral("\u26A1");
    case ServerGroupType::premium: return QStringLiteral("\u2605");
    case ServerGroupType::relay: return QStringLiteral("\u21C4");
    case ServerGroupType::ipv6: return QStringLiteral("6");
    case ServerGroupType::vmess: return QStringLiteral("VM");
    case ServerGroupType::vless: return QStringLiteral("VL");
    case ServerGroupType::trojan: return QStringLiteral("TR");
    case ServerGroupType::shadowsocks: return QStringLiteral("SS");
    case ServerGroupType::hysteria2: return QStringLiteral("H2");
    case ServerGroupType::anytls: return QStringLiteral("AT");
    case ServerGroupType::global: return QStringLiteral("\u25CE");
    case ServerGroupType::standard: return QStringLiteral("\u2261");
    case ServerGroupType::unsupported: return QStringLiteral("\u21BB");
    }
    return {};
}

} // namespace qn
