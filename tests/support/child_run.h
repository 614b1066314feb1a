#pragma once
// A test that needs a process of its own (nothing loaded yet, a private session bus) runs this
// test program again on its one test, and the parent reads the child's verdict.
#include <QCoreApplication>
#include <QProcess>
#include <QStringList>

#include <gtest/gtest.h>

namespace qn::test {

struct ChildRun {
    int exitCode = -1;  // -1: the child crashed or did not end in time
    QString output;     // its standard output and error, merged
};

// Starts the test program on `filter` with the environment, under `launcher` when given (its
// program and leading arguments, such as {"dbus-run-session", "--"}), and waits for it.
inline ChildRun runThisProgram(const QString& filter, const QProcessEnvironment& env, const QStringList& launcher = {},
                               int timeoutMs = 120000) {
    QStringList arguments = launcher.mid(1);
    arguments << QCoreApplication::applicationFilePath() << QStringLiteral("--gtest_filter=") + filter;
    const QString program = launcher.isEmpty() ? arguments.takeFirst() : launcher.first();
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, arguments);
    const bool ended = p.waitForFinished(timeoutMs);
    ChildRun run;
    run.exitCode = ended && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    run.output = QString::fromLocal8Bit(p.readAll());
    return run;
}

// The child ran its one test, and it passed.
inline void expectChildPassed(const ChildRun& child, const std::string& context = {}) {
    EXPECT_EQ(child.exitCode, 0) << context << "\n" << child.output.toStdString();
    EXPECT_TRUE(child.output.contains("[  PASSED  ] 1 test")) << context << "\n" << child.output.toStdString();
}

} // namespace qn::test
