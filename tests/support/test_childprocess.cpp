// A process a test starts dies with the test, however the test ends: it would otherwise hold
// the test's output open and keep ctest waiting until its timeout.

#include "support/ChildProcess.h"

#include <QFile>
#include <QProcess>
#include <QTest>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr const char* kAbortFlag = "--start-and-abort";

// The test that crashes: starts a long sleep that holds its output, says its id, and aborts.
int startAndAbort()
{
    QProcess sleeper;
    sleeper.setProcessChannelMode(QProcess::ForwardedChannels);
    korvane::test::endWithTest(sleeper);
    sleeper.start(QStringLiteral("sleep"), {QStringLiteral("600")});
    if (!sleeper.waitForStarted(10000))
        return 2;
    std::printf("%lld\n", static_cast<long long>(sleeper.processId()));
    std::fflush(stdout);
    std::abort();
}

bool gone(pid_t pid)
{
    // Dead: gone, or a zombie no one has reaped yet.
    if (::kill(pid, 0) != 0)
        return errno == ESRCH;
    QFile status(QStringLiteral("/proc/%1/stat").arg(pid));
    return status.open(QIODevice::ReadOnly) && status.readAll().contains(") Z ");
}

} // namespace

class TestChildProcess : public QObject
{
    Q_OBJECT

private slots:
    void diesWithACrashedTest()
    {
        QProcess test;
        test.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(kAbortFlag)});
        QVERIFY(test.waitForFinished(30000));
        QCOMPARE(test.exitStatus(), QProcess::CrashExit);
        bool ok = false;
        const auto child = pid_t(test.readAllStandardOutput().trimmed().toLongLong(&ok));
        QVERIFY2(ok && child > 0, "the crashed test named no child");
        QTRY_VERIFY_WITH_TIMEOUT(gone(child), 5000);
    }
};

int main(int argc, char** argv)
{
    if (argc == 2 && argv[1] == QByteArrayView(kAbortFlag))
        return startAndAbort();
    QCoreApplication app(argc, argv);
    TestChildProcess t;
    return QTest::qExec(&t, argc, argv);
}
#include "test_childprocess.moc"
