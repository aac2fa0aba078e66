#pragma once

// The desktop the tests run on, and the command-line tools they reach it with.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>

namespace korvane::e2e {

// --- environment

// Empty when DISPLAY and KORVANE_TEST_SINK are set; otherwise why the desktop is missing.
QString missingDesktop();

// Fails the test function it stands in when there is no desktop to run on.
#define KORVANE_REQUIRE_DESKTOP()                                                                  \
    do {                                                                                           \
        const QString missing_ = ::korvane::e2e::missingDesktop();                                 \
        if (!missing_.isEmpty())                                                                   \
            QFAIL(qPrintable(missing_));                                                           \
    } while (false)

// Output of one command-line tool, run to its end (bounded).
struct ToolResult
{
    bool started = false;
    bool finished = false;
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    bool ok() const { return started && finished && exitCode == 0; }
    QString describe() const; // for failure messages
};
ToolResult runTool(const QString& program, const QStringList& args, int timeoutMs = 10000);

// Polls condition (processing events) every 50 ms until it holds or timeoutMs is over.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs);

} // namespace korvane::e2e
