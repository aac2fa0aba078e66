/*
 * Checks that the test desktop is there and runs command-line tools under a time limit, handing
 * failures back as values and text. A ToolResult begins as a failure and is filled in stage by
 * stage, so its flags show how far a run got and describe() names the stage that was missed.
 * waitUntil() polls instead, and keeps Qt events flowing meanwhile.
 */
#include "support/Tools.h"

#include "support/ChildProcess.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <numbers>

namespace korvane::e2e {

namespace {

QString sinkName()
{
    return qEnvironmentVariable("KORVANE_TEST_SINK");
}

} // namespace

// --- environment

QString missingDesktop()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return QStringLiteral("DISPLAY is not set: run the tests through scripts/with-desktop.sh");
    if (sinkName().isEmpty())
        return QStringLiteral(
            "KORVANE_TEST_SINK is not set: run the tests through scripts/with-desktop.sh");
    return {};
}

QString ToolResult::describe() const
{
    if (!started)
        return QStringLiteral("did not start");
    if (!finished)
        return QStringLiteral("did not finish in time");
    return QStringLiteral("exit %1, stderr: %2")
        .arg(exitCode)
        .arg(QString::fromLocal8Bit(err).trimmed());
}

ToolResult runTool(const QString& program, const QStringList& args, int timeoutMs)
{
    ToolResult r;
    QProcess p;
    p.setProgram(program);
    p.setArguments(args);
    p.setStandardInputFile(QProcess::nullDevice());
    korvane::test::endWithTest(p);
    p.start();
    r.started = p.waitForStarted(timeoutMs);
    if (!r.started)
        return r;
    // Both waits get the full timeoutMs, so a call can last about twice that, plus 2 s after a
    // kill.
    r.finished = p.waitForFinished(timeoutMs);
    if (!r.finished) {
        p.kill();
        p.waitForFinished(2000);
    }
    // After a crash or a kill exitCode() has no meaning, so -1 takes its place; output written
    // until then is still collected.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

bool waitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        // Tested before the deadline, so a timeout of 0 still checks once and the last sleep is
        // followed by a check.
        if (condition())
            return true;
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(50);
    }
}

} // namespace korvane::e2e
