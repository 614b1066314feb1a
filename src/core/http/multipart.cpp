/*
 * Encodes form parts into one multipart body and picks media types from file names. The returned
 * content type names the boundary that separates the parts, so it has to be sent with the body it
 * came with.
 */
#include "core/http/multipart.h"

#include "core/crypto/crypto.h"

#include <QFileInfo>
#include <QHash>

namespace qn {

namespace {
// Quotes, CR and LF in a name would end the header line or the quoted value early.
QByteArray quotedHeaderValue(const QString& text) {
    // The percent sign itself is not escaped, so a name already holding %22 looks the same as one
    // that held a quote.
    QByteArray out = text.toUtf8();
    out.replace('"', "%22");
    out.replace('\r', "%0D");
    out.replace('\n', "%0A");
    return out;
}
} // namespace

MultipartBody encodeMultipart(const QList<MultipartPart>& parts, std::optional<QByteArray> boundary) {
    // Twelve random bytes give 24 hex digits. Part values are not searched for the boundary, so
    // one passed in must not occur in them.
    const QByteArray b = boundary.value_or("--qn-form-" + crypto::toHexLower(crypto::secureRandomBytes(12)).toLatin1());
    QByteArray body;
    for (const MultipartPart& p : parts) {
        body += "--" + b + "\r\n";
        body += "content-disposition: form-data; name=\"" + quotedHeaderValue(p.name) + "\"";
        if (p.fileName) {
            body += "; filename=\"" + quotedHeaderValue(*p.fileName) + "\"\r\n";
            body += "content-type: " + (p.contentType.isEmpty() ? QByteArray("application/octet-stream") : p.contentType);
        }
        // Ends the last header line and adds the empty line before the value, for text and file
        // parts alike.
        body += "\r\n\r\n";
        body += p.value;
        body += "\r\n";
    }
    // An empty list of parts yields just this closing line.
    body += "--" + b + "--\r\n";
    return {"multipart/form-data; boundary=" + b, body};
}

QByteArray mediaTypeForFileName(const QString& fileName) {
    static const QHash<QString, QByteArray> types = {
        {"png", "image/png"},        {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},        {"webp", "image/webp"},       {"bmp", "image/bmp"},
        {"heic", "image/heic"},      {"pdf", "application/pdf"},   {"txt", "text/plain"},
        {"log", "text/plain"},       {"json", "application/json"}, {"zip", "application/zip"},
        {"csv", "text/csv"},         {"mp4", "video/mp4"},         {"mov", "video/quicktime"},
    };
    // The suffix is what follows the last dot, in any case: "Photo.JPG" gives image/jpeg, and
    // "a.tar.gz" is looked up as "gz", which falls to the default.
    return types.value(QFileInfo(fileName).suffix().toLower(), "application/octet-stream");
}

} // namespace qn
