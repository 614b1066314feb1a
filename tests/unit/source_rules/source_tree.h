#pragma once
// The checked source tree, and small planted trees that show a check finds what it should.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

namespace qn::test {

// The application's sources: src/ of the checkout the tests were built from.
inline QString sourceTree() { return qEnvironmentVariable("QN_SOURCE_DIR") + QStringLiteral("/src"); }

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
    QTemporaryDir _dir;
};

} // namespace qn::test
