#pragma once
// The grouped list's card backgrounds and icon plates, built once and shared by every header
// instead of being made again on each rebuild. Bounded: past 100 entries the least recently used
// one is dropped. The grouped list empties it when it goes away.
#include "screens/servers/server_grouping.h"
#include "theme/server_group_colors.h"

#include <QColor>
#include <QHash>
#include <QString>
#include <functional>
#include <list>

namespace qn {

struct GroupDecoration {
    QColor fill;          // card fill, or the plate's gradient start
    QColor fillEnd;       // the plate's gradient end (bottom right); the card's fill again
    QColor border;        // card border; none for plates
    QColor shadow;        // plate shadow (first colour at 30 %); none for cards
    qreal radius = 0;
    qreal shadowOffsetY = 0;
    qreal shadowBlur = 0;
    bool operator==(const GroupDecoration&) const = default;
};

class ServerDecorationCache {
public:
    static constexpr int kMaxSize = 100;
    static constexpr qreal kCardRadius = 16.0;
    static constexpr qreal kPlateRadius = 10.0;

    // The decoration cached under the key (now the most recently used), else the builder's result,
    // added.
    GroupDecoration get(const QString& key, const std::function<GroupDecoration()>& builder);
    GroupDecoration groupContainer(bool dark);
    GroupDecoration groupIcon(const ServerGroupColors::Plate& colors);

    void clear();
    int size() const { return int(_order.size()); }
    bool contains(const QString& key) const { return _index.contains(key); }

    static QString groupContainerKey(bool dark);
    static QString groupIconKey(const ServerGroupColors::Plate& colors);

private:
    using Entry = std::pair<QString, GroupDecoration>;
    std::list<Entry> _order;  // least recently used first
    QHash<QString, std::list<Entry>::iterator> _index;
};

// The plate colours and the icon glyph of a group type.
const ServerGroupColors::Plate& groupPlateColors(ServerGroupType type);
QString groupIconGlyph(ServerGroupType type);

} // namespace qn
