#pragma once

// The program under test as a process of its own, with a fresh home.

#include "support/XWindows.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace korvane::e2e {

// --- the program as a process

class Program
{
public:
    Program();
    ~Program(); // stops the program if it still runs

    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // Starts binary in the desk's session with an empty home of its own (HOME; nothing else
    // is changed). env: "NAME=value" entries added to (or replacing in) that environment.
    bool start(const QString& binary, const QStringList& args = {}, const QStringList& env = {});
    qint64 pid() const;
    bool running() const;
    QString home() const { return home_.path(); }

    // The visible top-level window of this process with this exact title (bounded wait).
    // excluding: windows not to be taken (e.g. the main window when a box of the same title
    // is awaited).
    WindowId waitForWindow(const QString& title, int timeoutMs = 15000,
                           const std::vector<WindowId>& excluding = {});
    // Waits until the window's title is the given one.
    bool waitForTitle(WindowId id, const QString& title, int timeoutMs = 10000);

    // Waits for the process to end by itself.
    bool waitForExit(int timeoutMs);
    // Ends it: TERM, then KILL. Returns true when it ended on TERM.
    bool stop(int timeoutMs = 5000);
    QProcess::ExitStatus exitStatus() const { return process_.exitStatus(); }
    int exitCode() const { return process_.exitCode(); }

    // Everything the program printed so far (stdout and stderr together).
    QByteArray output();
    // Output, exit status and code, for failure messages. Cheap: QVERIFY2 builds its message
    // also when the check passes.
    QString describe();
    // The same and, for a program that still runs, where its threads are (gdb): a test that
    // gives up waiting on it has usually found it stuck. Slow; only once a check has failed.
    QString diagnose();
    QString backtrace() const;

private:
    QTemporaryDir home_;
    QProcess process_;
    QByteArray output_;
};

} // namespace korvane::e2e
