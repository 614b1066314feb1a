#pragma once
// Runs generated documents through the stand-in core: `check` decodes and constructs them, `run`
// also makes the start checks and binds the inbounds and the controller. Invocations run side by side.
#include "core/json/json.h"
#include "support/free_port.h"
#include "support/temp_dir.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QFile>
#include <memory>
#include <vector>

namespace qn::test {

inline QString fakeCorePath() {
    return qEnvironmentVariable("QN_BIN_DIR", QCoreApplication::applicationDirPath()) + QStringLiteral("/fake-core");
}

struct CoreVerdict {
    QString name;
    int code = -1;
    QString err;
    bool started = false;  // `run` reached "sing-box started"
};

class CoreRunner {
public:
    qn::test::TempDir dir;

    // A copy for `run`: its own controller port and a log that says when the core has started (the
    // VPN service likewise moves the controller before it hands the text over).
    static Json forRun(Json doc) {
        doc["log"] = Json{{"level", "info"}};
        if (doc.contains("experimental") && doc["experimental"].contains("clash_api"))
            doc["experimental"]["clash_api"]["external_controller"] = "127.0.0.1:" + std::to_string(freeTcpPort());
        return doc;
    }

    std::vector<CoreVerdict> checkAll(const std::vector<std::pair<QString, Json>>& docs) { return go(docs, false); }
    std::vector<CoreVerdict> runAll(const std::vector<std::pair<QString, Json>>& docs) { return go(docs, true); }

private:
    int _n = 0;

    std::vector<CoreVerdict> go(const std::vector<std::pair<QString, Json>>& docs, bool run) {
        std::vector<CoreVerdict> out;
        constexpr size_t kBatch = 8;
        for (size_t from = 0; from < docs.size(); from += kBatch) {
            std::vector<std::unique_ptr<QProcess>> procs;
            const size_t to = std::min(docs.size(), from + kBatch);
            for (size_t i = from; i < to; ++i) {
                const QString path = dir.filePath(QStringLiteral("doc%1.json").arg(_n++));
                QFile f(path);
                f.open(QIODevice::WriteOnly);
                f.write(QByteArray::fromStdString(dumpJson(run ? forRun(docs[i].second) : docs[i].second)));
                f.close();
                auto p = std::make_unique<QProcess>();
                QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
                env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
                p->setProcessEnvironment(env);
                p->setWorkingDirectory(dir.path());
                p->start(fakeCorePath(), {run ? QStringLiteral("run") : QStringLiteral("check"), QStringLiteral("-c"), path,
                                          QStringLiteral("--disable-color")});
                procs.push_back(std::move(p));
            }
            for (size_t i = 0; i < procs.size(); ++i) {
                QProcess& p = *procs[i];
                CoreVerdict v;
                v.name = docs[from + i].first;
                if (run) {
                    QByteArray err;
                    p.setReadChannel(QProcess::StandardError);
                    for (int waited = 0; waited < 20000 && p.state() != QProcess::NotRunning; waited += 20) {
                        p.waitForReadyRead(20);
                        err += p.readAllStandardError();
                        if (err.contains("sing-box started")) {
                            v.started = true;
                            break;
                        }
                    }
                    p.terminate();
                    if (!p.waitForFinished(5000)) {
                        p.kill();
                        p.waitForFinished(5000);
                    }
                    v.err = QString::fromUtf8(err + p.readAllStandardError());
                } else {
                    p.waitForFinished(20000);
                    v.err = QString::fromUtf8(p.readAllStandardError());
                }
                v.code = p.exitCode();
                out.push_back(v);
            }
        }
        return out;
    }
};

} // namespace qn::test
