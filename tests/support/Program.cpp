/*
 * Runs one program as a child process with a temporary folder as its home, and gathers what a
 * failure message needs. start() prepares the environment; the process id then ties windows and
 * the debugger to this very process. Waits that look at windows poll, while waits for the end rely
 * on QProcess. The reports build on each other: describe() includes the output so far, and
 * diagnose() adds the stacks.
 */
#include "support/Program.h"

#include "support/ChildProcess.h"
#include "support/Tools.h"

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

// --- the program

Program::Program()
{
    process_.setProcessChannelMode(QProcess::MergedChannels);
    korvane::test::endWithTest(process_);
}

Program::~Program()
{
    // Gives the program a TERM before QProcess's destructor would kill it. home_ is declared
    // before process_, so the folder outlives the process.
    if (running())
        stop();
}

bool Program::start(const QString& binary, const QStringList& args, const QStringList& extraEnv)
{
    if (!home_.isValid())
        return false;
    const QDir h(home_.path());
    // The desk's session as it is, with a home as empty as a new user's: the program finds
    // its folders below HOME and makes them itself.
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), h.path());
    for (const QString& entry : extraEnv) {
        const qsizetype eq = entry.indexOf(QLatin1Char('='));
        // Rejects an entry without "=" (-1) and one with an empty name (0). The first "=" splits:
        // "A=b=c" sets A to "b=c". Entries come after HOME and can replace it.
        if (eq <= 0)
            return false;
        env.insert(entry.left(eq), entry.mid(eq + 1));
    }
    process_.setProcessEnvironment(env);
    process_.setWorkingDirectory(h.path());
    process_.setStandardInputFile(QProcess::nullDevice());
    process_.start(binary, args);
    return process_.waitForStarted(10000);
}

qint64 Program::pid() const
{
    return process_.processId();
}

bool Program::running() const
{
    return process_.state() != QProcess::NotRunning;
}

WindowId Program::waitForWindow(const QString& title, int timeoutMs,
                                const std::vector<WindowId>& excluding)
{
    WindowId found = 0;
    waitUntil(
        [&] {
            // A program that has ended will show no window: the wait stops early and found stays
            // 0.
            if (!running())
                return true;
            for (WindowId id : visibleWindows(pid(), title)) {
                if (std::find(excluding.begin(), excluding.end(), id) == excluding.end()) {
                    found = id;
                    return true;
                }
            }
            return false;
        },
        timeoutMs);
    return found;
}

bool Program::waitForTitle(WindowId id, const QString& title, int timeoutMs)
{
    return waitUntil([&] { return windowTitle(id) == title; }, timeoutMs);
}

bool Program::waitForExit(int timeoutMs)
{
    if (!running())
        return true;
    return process_.waitForFinished(timeoutMs);
}

bool Program::stop(int timeoutMs)
{
    if (!running())
        return true;
    process_.terminate();
    if (process_.waitForFinished(timeoutMs))
        return true;
    process_.kill();
    process_.waitForFinished(timeoutMs);
    // False though the program is gone by KILL: the caller learns that it did not end on TERM in
    // time.
    return false;
}

QByteArray Program::output()
{
    // readAll() empties QProcess's buffer, so the text is collected in output_ and each call
    // returns it from the beginning.
    output_ += process_.readAll();
    return output_;
}

QString Program::describe()
{
    // The crash is asked about before the exit code, which is valid only after a normal exit.
    QString state;
    if (running())
        state = QStringLiteral("still running");
    else if (process_.exitStatus() == QProcess::CrashExit)
        state = QStringLiteral("crashed");
    else
        state = QStringLiteral("exited with %1").arg(process_.exitCode());
    return QStringLiteral("program %1; its output:\n%2")
        .arg(state, QString::fromLocal8Bit(output()));
}

QString Program::diagnose()
{
    QString text = describe();
    if (running())
        text += QStringLiteral("\nits threads:\n") + backtrace();
    return text;
}

QString Program::backtrace() const
{
    if (!running())
        return {};
    // gdb halts the program while attached and lets it go when the batch ends. At most 20 frames
    // per thread are printed.
    const auto r = runTool(QStringLiteral("gdb"),
                           {QStringLiteral("-p"), QString::number(pid()), QStringLiteral("-batch"),
                            QStringLiteral("-ex"), QStringLiteral("thread apply all bt 20")},
                           60000);
    if (!r.started)
        return QStringLiteral("(no gdb)");
    // Only the stack lines: gdb's chatter about symbols says nothing here.
    QStringList lines;
    for (const auto& line : QString::fromLocal8Bit(r.out).split(u'\n'))
        if (line.startsWith(QStringLiteral("Thread ")) || line.startsWith(u'#'))
            lines << line;
    return lines.join(u'\n');
}

} // namespace korvane::e2e
