#pragma once
// Errors of the local stores. A FileSystemError carries the operating-system error code so that
// callers can tell transient disk trouble from real failures.
#include <QString>
#include <exception>
#include <stdexcept>

namespace qn {

class FileSystemError : public std::runtime_error {
public:
    FileSystemError(QString message, QString path, int osErrorCode = 0, QString osMessage = {});
    const QString& message() const { return _message; }
    const QString& path() const { return _path; }
    int osErrorCode() const { return _code; }
    const QString& osMessage() const { return _osMessage; }
    // Builds one from errno (strerror text).
    static FileSystemError fromErrno(const QString& message, const QString& path, int err);

private:
    QString _message;
    QString _path;
    int _code;
    QString _osMessage;
};

// A file whose text is not JSON.
class FormatError : public std::runtime_error {
public:
    explicit FormatError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// The platform could not name an application-support directory.
class MissingPlatformDirectoryError : public std::runtime_error {
public:
    explicit MissingPlatformDirectoryError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// A bounded wait ran out; the work it waited for may still finish.
class StorageTimeoutError : public std::runtime_error {
public:
    StorageTimeoutError(const QString& message, qint64 durationMs);
    qint64 durationMs() const { return _durationMs; }

private:
    qint64 _durationMs;
};

// Transient disk trouble worth another attempt: EIO, EAGAIN, the lock and sharing codes other
// platforms report (33, 35, 1450), or an "async operation is currently pending" report.
bool isRetriableStorageError(std::exception_ptr error);
// Short name of the error's type for reports.
QString storageErrorTypeName(std::exception_ptr error);

} // namespace qn
