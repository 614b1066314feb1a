#pragma once
// "multipart/form-data" bodies: text fields and file parts in the given order.
#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

namespace qn {

struct MultipartPart {
    QString name;
    QByteArray value;
    std::optional<QString> fileName;  // set: a file part
    QByteArray contentType;           // file parts; empty: application/octet-stream

    static MultipartPart field(const QString& name, const QString& value) { return {name, value.toUtf8(), {}, {}}; }
    static MultipartPart file(const QString& name, const QString& fileName, QByteArray content, QByteArray type) {
        return {name, std::move(content), fileName, std::move(type)};
    }
};

struct MultipartBody {
    QByteArray contentType;  // with the boundary
    QByteArray body;
};

// boundary unset: a random one.
MultipartBody encodeMultipart(const QList<MultipartPart>& parts, std::optional<QByteArray> boundary = std::nullopt);

// Media type of a file name's extension; application/octet-stream when the extension is not known.
QByteArray mediaTypeForFileName(const QString& fileName);

} // namespace qn
