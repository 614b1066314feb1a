/*
 * Composes the texts of storage errors and classifies caught ones. Both classifiers rethrow the
 * exception_ptr and let the matching catch clause choose the answer; null is handled first,
 * because rethrowing a null pointer is undefined.
 */
#include "exceptions/storage_errors.h"

#include "core/async/with_timeout.h"
#include "exceptions/app_exception.h"

#include <cstring>

namespace qn {

namespace {
std::string fsText(const QString& message, const QString& path, int code, const QString& osMessage) {
    QString t = message;
    if (!path.isEmpty()) t += QStringLiteral(", path = '%1'").arg(path);
    // Either an error code or a system message is enough for this suffix. Message "Cannot open",
    // path "/a", code 5 and text "I/O error" give "Cannot open, path = '/a' (OS Error: I/O error,
    // errno = 5)".
    if (code != 0 || !osMessage.isEmpty())
        t += QStringLiteral(" (OS Error: %1, errno = %2)").arg(osMessage).arg(code);
    return t.toStdString();
}
} // namespace

// The base is initialised before the members, so fsText reads the strings before they are moved
// from.
FileSystemError::FileSystemError(QString message, QString path, int osErrorCode, QString osMessage)
    : std::runtime_error(fsText(message, path, osErrorCode, osMessage)),
      _message(std::move(message)),
      _path(std::move(path)),
      _code(osErrorCode),
      _osMessage(std::move(osMessage)) {}

FileSystemError FileSystemError::fromErrno(const QString& message, const QString& path, int err) {
    return FileSystemError(message, path, err, QString::fromLocal8Bit(std::strerror(err)));
}

StorageTimeoutError::StorageTimeoutError(const QString& message, qint64 durationMs)
    : std::runtime_error(QStringLiteral("TimeoutException after %1ms: %2").arg(durationMs).arg(message).toStdString()),
      _durationMs(durationMs) {}

bool isRetriableStorageError(std::exception_ptr error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const FileSystemError& e) {
        switch (e.osErrorCode()) {
        case 5: case 11: case 33: case 35: case 1450: return true;
        default: break;
        }
        // Reached only when the code did not decide. Both texts are joined and lowercased, so the
        // phrase is found in either one whatever its case.
        const QString combined = (e.message() + QLatin1Char(' ') + e.osMessage()).toLower();
        return combined.contains(QLatin1String("async operation is currently pending"));
    } catch (...) {
        return false;
    }
}

QString storageErrorTypeName(std::exception_ptr error) {
    if (!error) return QStringLiteral("none");
    try {
        std::rethrow_exception(error);
    } catch (const FileSystemError&) {
        return QStringLiteral("FileSystemException");
    } catch (const FormatError&) {
        return QStringLiteral("FormatException");
    } catch (const MissingPlatformDirectoryError&) {
        return QStringLiteral("MissingPlatformDirectoryException");
    } catch (const StorageTimeoutError&) {
        return QStringLiteral("TimeoutException");
    } catch (const TimeoutException&) {
        return QStringLiteral("TimeoutException");
    } catch (const StateError&) {
        return QStringLiteral("StateError");
    } catch (const std::exception& e) {
        // Must stay below the specific handlers, which it would otherwise shadow. Caught by
        // reference, the error yields its dynamic type, in the compiler's own spelling.
        return QString::fromLatin1(typeid(e).name());
    } catch (...) {
        return QStringLiteral("unknown");
    }
}

} // namespace qn
