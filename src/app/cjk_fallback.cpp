#include "app/cjk_fallback.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>

namespace qn {

QStringList appendCJKFallback(QStringList families) {
    for (const char* name : kCjkFallbackFamilies) {
        const QString family = QString::fromLatin1(name);
        if (!families.contains(family, Qt::CaseInsensitive)) families << family;
    }
    return families;
}

QStringList concreteFamilies(const QFont& font) {
    QStringList families = font.families();
    if (families.isEmpty()) families << font.family();
    // The toolkit looks the list up family by family: a first name it has no face of (the platform's
    // "Sans Serif" alias) would make the first CJK face the font of every text, and load it at the
    // first frame. The face the alias stands for takes its place.
    if (!families.first().isEmpty() && !QFontDatabase::hasFamily(families.first())) {
        QFont alone = font;
        alone.setFamilies({families.first()});
        const QString resolved = QFontInfo(alone).family();
        if (!resolved.isEmpty()) families.first() = resolved;
    }
    return families;
}

void applyCJKFallbackIfNeeded() {
    QFont font = QGuiApplication::font();
    QStringList current = font.families();
    if (current.isEmpty()) current << font.family();
    const QStringList extended = appendCJKFallback(concreteFamilies(font));
    if (extended == current) return;
    font.setFamilies(extended);
    QGuiApplication::setFont(font);
}

} // namespace qn
