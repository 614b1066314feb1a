#pragma once
// A document's identity from its generation to its start: a digest of the text as generated.
#include <QByteArray>
#include <QByteArrayView>
#include <QCryptographicHash>
#include <QString>

namespace qn {

inline QByteArray documentDigest(const QString& document) {
    const QByteArrayView bytes(reinterpret_cast<const char*>(document.constData()), document.size() * qsizetype(sizeof(QChar)));
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

} // namespace qn
