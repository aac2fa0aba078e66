/*
 * Starts the probe, waits for it and returns its exit state and both output streams as a ProbeRun,
 * from which result() reads the errno. A failed start or a timeout is no exception: callers see it
 * in finished.
 */
#pragma once

// Runs tools/sandbox_probe, the process that enters the media helper's sandbox and tries one
// thing there.

#include "support/ChildProcess.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

namespace sandboxtest {

struct ProbeRun
{
    bool finished = false;
    int exitCode = -1;
    QString out;
    QString err;

    // The errno the action ended with (0 when it worked), or -1 when it printed none.
    int result() const
    {
        // Multiline mode anchors the match to a whole line, so "result 13" amid other output gives
        // 13.
        const auto match = QRegularExpression(QStringLiteral("^result (\\d+)$"),
                                              QRegularExpression::MultilineOption)
                               .match(out);
        return match.hasMatch() ? match.captured(1).toInt() : -1;
    }
    QString describe() const
    {
        // Both texts go in by one arg call, so a "%3" inside stdout is not replaced by stderr.
        return QStringLiteral("exit %1, stdout \"%2\", stderr \"%3\"")
            .arg(exitCode)
            .arg(out.trimmed(), err.trimmed());
    }
};

inline ProbeRun runProbe(const QStringList& args,
                         const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(),
                         int timeoutMs = 20000)
{
    QProcess process;
    process.setProcessEnvironment(env);
    korvane::test::endWithTest(process);
    process.start(QStringLiteral(KORVANE_SANDBOX_PROBE), args);
    ProbeRun run;
    if (!process.waitForStarted(5000))
        return run;
    process.closeWriteChannel();
    run.finished = process.waitForFinished(timeoutMs);
    if (!run.finished) {
        // finished stays false, but what was printed before the kill is still collected below.
        process.kill();
        process.waitForFinished(2000);
    }
    // Death by a signal gives -1, whatever exitCode() holds.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    run.err = QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}

} // namespace sandboxtest
