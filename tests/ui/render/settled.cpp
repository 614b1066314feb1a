#include "settled.h"

#include "support/frames.h"

#include <QElapsedTimer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSet>

namespace qn::preview {
namespace {

QString describe(const QObject* object) {
    if (!object) return QStringLiteral("?");
    return object->objectName().isEmpty() ? QString::fromLatin1(object->metaObject()->className()) : object->objectName();
}

// Animations sit in the object tree of the item that declares them (a Behavior's in the Behavior,
// a popup's transitions under the popup); items made by a view may hang only in the visual tree.
void gather(QObject* object, QSet<QObject*>& seen, QList<QObject*>& out) {
    if (!object || seen.contains(object)) return;
    seen.insert(object);
    out.append(object);
    for (QObject* child : object->children()) gather(child, seen, out);
    if (auto* item = qobject_cast<QQuickItem*>(object))
        for (QQuickItem* child : item->childItems()) gather(child, seen, out);
}

bool movesNow(const QObject* object) {
    if (object->inherits("QQuickTransition")) return object->property("running").toBool();
    if (!object->inherits("QQuickAbstractAnimation")) return false;
    // A member of a group runs as the group does: the group is the one asked.
    if (object->parent() && object->parent()->inherits("QQuickAnimationGroup")) return false;
    return object->property("running").toBool() && !object->property("paused").toBool() && object->property("loops").toInt() >= 0;
}

constexpr int kFrameMs = 1000;

} // namespace

QStringList runningAnimations(QQuickWindow* window) {
    QStringList moving;
    if (!window) return moving;
    QSet<QObject*> seen;
    QList<QObject*> objects;
    gather(window, seen, objects);
    gather(window->contentItem(), seen, objects);
    for (QObject* object : objects)
        if (movesNow(object))
            moving.append(QStringLiteral("%1 in %2").arg(QString::fromLatin1(object->metaObject()->className()), describe(object->parent())));
    return moving;
}

QStringList waitUntilStill(QQuickWindow* window, int timeoutMs) {
    QElapsedTimer waited;
    waited.start();
    int stillChecks = 0;
    QStringList moving;
    // A change drawn in one frame may start a motion that shows only in the next (a binding that
    // follows the layout): still twice in a row, a frame apart, counts as at rest.
    while (stillChecks < 2) {
        qn::test::waitForFrames(window, 1, kFrameMs);
        moving = runningAnimations(window);
        stillChecks = moving.isEmpty() ? stillChecks + 1 : 0;
        if (!moving.isEmpty() && waited.elapsed() >= timeoutMs) return moving;
    }
    return {};
}

} // namespace qn::preview
