#include "app/cjk_fallback.h"

#include <QFont>
#include <QGuiApplication>

namespace qn {

QStringList appendCJKFallback(QStringList families) {
    for (const char* name : kCjkFallbackFamilies) {
        const QString family = QString::fromLatin1(name);
        if (!families.contains(family, Qt::CaseInsensitive)) families << family;
    }
    return families;
}

void applyCJKFallbackIfNeeded() {
    QFont font = QGuiApplication::font();
    QStringList families = font.families();
    if (families.isEmpty()) families << font.family();
    const QStringList extended = appendCJKFallback(families);
    if (extended == families) return;
    font.setFamilies(extended);
    QGuiApplication::setFont(font);
}

} // namespace qn
