#pragma once

// Reading what a dying process left on its standard error: a sanitizer's report, or the
// backtrace of the crash handler the driver installs, and whose code it points at.

#include <QString>
#include <QStringList>

namespace mediafuzz {

struct CrashReport
{
    bool found = false;
    QString kind;  // "AddressSanitizer: heap-buffer-overflow", "runtime error", "signal 11"
    QString frame; // the first frame that is neither a runtime nor a base library
    bool inOwnCode = false;
    QString text; // the report itself, for the log
};

// ownCode: paths (the source tree, the driver's and the helper's executables) whose frames
// are this program's.
CrashReport readCrashReport(const QString& log, const QStringList& ownCode);

// The same for a process that stopped answering, from gdb's "thread apply all bt": where its
// main thread waits. found is false when the log holds no such backtrace.
CrashReport readHangReport(const QString& log, const QStringList& ownCode);

} // namespace mediafuzz
