#pragma once
// The checked source tree, and small planted trees that show a check finds what it should.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include "support/temp_dir.h"

namespace qn::test {

// The application's sources: src/ of the checkout the tests were built from.
inline QString sourceTree() { return qEnvironmentVariable("QN_SOURCE_DIR") + QStringLiteral("/src"); }

// Relative paths (sorted) of the sources under root whose code, line comments aside, matches.
inline QStringList filesWhoseCodeMatches(const QString& root, const QRegularExpression& pattern) {
    static const QRegularExpression lineComment(QStringLiteral("//[^\n]*"));
    QStringList found;
    const QDir base(root);
    for (QDirIterator it(root, {"*.h", "*.cpp"}, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
        const QString path = it.next();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            found << base.relativeFilePath(path) + QStringLiteral(" (unreadable)");
            continue;
        }
        QString text = QString::fromUtf8(file.readAll());
        text.remove(lineComment);
        if (text.contains(pattern)) found << base.relativeFilePath(path);
    }
    found.sort();
    return found;
}

// A temporary tree of files given by relative path; false when one could not be written.
class PlantedTree {
public:
    bool write(const QString& name, const QByteArray& text) {
        QDir(_dir.path()).mkpath(QFileInfo(name).path());
        QFile f(_dir.filePath(name));
        return f.open(QIODevice::WriteOnly) && f.write(text) == text.size();
    }
    QString path() const { return _dir.path(); }

private:
    qn::test::TempDir _dir;
};

} // namespace qn::test
