#pragma once
// Country flag images keyed by two-letter code, drawn for the views at the size they ask for.
#include <QImage>
#include <QObject>
#include <QQmlEngine>
#include <QQuickImageProvider>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

namespace qn {

// The code whose image is shown for a code as nodes carry it (any case, blanks around it, "UK"
// for the United Kingdom); empty when the set has no flag for it.
QString countryFlagCode(const QString& code);
// Every code the set has a flag for, sorted.
QStringList countryFlagCodes();
// The flag drawn to exactly `size`: scaled to cover it (centred, cut at the longer side) or
// stretched to it, corners rounded by `radius`; a null image for a code without a flag.
QImage renderCountryFlag(const QString& code, QSize size, qreal radius, bool stretch = false);

// "image://countryflags/<code>/<crop|stretch>/<radius>", sized by the requesting image.
class CountryFlagImageProvider final : public QQuickImageProvider {
public:
    static constexpr const char* kId = "countryflags";
    CountryFlagImageProvider() : QQuickImageProvider(QQmlImageProviderBase::Image) {}
    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;
};

// The flag lookup for the views.
class CountryFlags : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QStringList codes READ codes CONSTANT)

public:
    explicit CountryFlags(QObject* parent = nullptr) : QObject(parent) {}
    QStringList codes() const { return countryFlagCodes(); }
    // The image address of the code's flag without its drawing options; empty without a flag.
    Q_INVOKABLE QString source(const QString& code) const;
};

} // namespace qn
