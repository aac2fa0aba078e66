#pragma once

// A process a test starts ends with the test: when the test process dies (a crash, an abort,
// ctest's kill at the timeout), the kernel kills the child. Otherwise a child that outlives the
// test (a session bus, a sound server, the program under test) keeps the test's output pipe
// open, and ctest waits for it until its timeout.

#include <QProcess>
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace korvane::test {

// Call before process.start(). The signal follows the thread that starts the process, so start
// it from a thread that lives as long as the test (the main thread). A child that changes its
// credentials (a set-user-ID program, setpriv without --pdeathsig=keep) loses the signal.
inline void endWithTest(QProcess& process)
{
    const pid_t test = ::getpid();
    process.setChildProcessModifier([test] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The test died before the signal was set.
        if (::getppid() != test)
            ::_exit(127);
    });
}

} // namespace korvane::test
