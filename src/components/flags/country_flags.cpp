/*
 * Turns a country code into a bundled SVG flag and draws it at the requested size. countryFlagCode
 * is the gate: both the image provider and the QML lookup go through it, so a file is opened only
 * for a code it has accepted.
 */
#include "country_flags.h"

#include <QDir>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>

namespace qn {

namespace {
constexpr const char* kFlagDir = ":/QuorbixNet/assets/flags";
constexpr int kMaxSide = 2048;  // a view never needs more; bounds what a bad request can allocate

// Puts the code into the path as it is; callers pass only two checked letters.
QString flagFile(const QString& code) { return QStringLiteral("%1/%2.svg").arg(QLatin1String(kFlagDir), code); }
} // namespace

// " uk " becomes "GB". The A to Z test also keeps dots and slashes out of the resource path, and
// the length test must come first because the letters are read by index.
QString countryFlagCode(const QString& code) {
    QString c = code.trimmed().toUpper();
    if (c == QLatin1String("UK")) c = QStringLiteral("GB");
    if (c.size() != 2 || c[0] < u'A' || c[0] > u'Z' || c[1] < u'A' || c[1] > u'Z') return {};
    return QFile::exists(flagFile(c)) ? c : QString();
}

// Removes the four characters of ".svg", so "DE.svg" gives "DE"; the order comes from the
// directory listing.
QStringList countryFlagCodes() {
    QStringList codes;
    for (const QString& file : QDir(QLatin1String(kFlagDir)).entryList({QStringLiteral("*.svg")}, QDir::Files, QDir::Name))
        codes << file.chopped(4);
    return codes;
}

QImage renderCountryFlag(const QString& code, QSize size, qreal radius, bool stretch) {
    const QString c = countryFlagCode(code);
    if (c.isEmpty() || size.isEmpty() || size.width() > kMaxSide || size.height() > kMaxSide) return {};
    QSvgRenderer svg(flagFile(c));
    if (!svg.isValid()) return {};
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels; clearing it makes the corners outside the rounded clip
    // transparent.
    image.fill(0);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(QPointF(0, 0), size), radius, radius);
    painter.setClipPath(clip);
    QRectF target(QPointF(0, 0), size);
    if (!stretch) {
        const QSizeF own = svg.defaultSize();
        // A 640x480 flag drawn into 64x64 is scaled to about 85.3x64 and starts at x = -10.7, so
        // both sides are cut equally.
        const QSizeF covering = own.scaled(size, Qt::KeepAspectRatioByExpanding);
        target = QRectF(QPointF((size.width() - covering.width()) / 2, (size.height() - covering.height()) / 2), covering);
    }
    svg.render(&painter, target);
    return image;
}

// Missing parts of the id read as empty: "DE" alone means cropped with radius 0, "DE/stretch/6"
// stretched with radius 6. It works on locals only, which matters as Qt Quick may call a provider
// from another thread.
QImage CountryFlagImageProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize) {
    const QStringList parts = id.split(QLatin1Char('/'));
    const QString code = parts.value(0);
    const bool stretch = parts.value(1) == QLatin1String("stretch");
    const qreal radius = qBound(0.0, parts.value(2).toDouble(), qreal(kMaxSide));
    // Without a requested size: the 4:3 flag at a small default.
    const QSize want = requestedSize.isValid() && !requestedSize.isEmpty() ? requestedSize : QSize(64, 48);
    QImage image = renderCountryFlag(code, want, radius, stretch);
    if (size) *size = image.size();
    return image;
}

// The result works as an address by itself; a view can append "/stretch/6" to choose the drawing.
QString CountryFlags::source(const QString& code) const {
    const QString c = countryFlagCode(code);
    return c.isEmpty() ? QString() : QStringLiteral("image://%1/%2").arg(QLatin1String(CountryFlagImageProvider::kId), c);
}

} // namespace qn
