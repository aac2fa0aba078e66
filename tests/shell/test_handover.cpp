// Whether a launch asks the session bus for a running window: whenever a bus may run, and never
// when asking would make libdbus start one (autolaunch), on which no window can wait yet.

#include "shell/Handover.h"
#include "shell/launch/BusHandover.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <sys/wait.h>
#include <unistd.h>

namespace {
// A process id that was in use and is not any more.
pid_t goneProcess()
{
    // The child ends at once through _exit, which skips the exit handlers and stdio buffers copied
    // from the test, and waitpid reaps it. Without the reaping it would stay a zombie, whose id
    // still counts as in use.
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

// What dbus-launch leaves for a bus it autolaunched, ~/.dbus/session-bus/MACHINE-DISPLAY.
void writeAutolaunchFile(const QString& home, const QByteArray& pidLine)
{
    // mkpath makes both missing levels under the row's empty home directory.
    QDir().mkpath(home + QStringLiteral("/.dbus/session-bus"));
    QFile file(home + QStringLiteral("/.dbus/session-bus/0123456789abcdef0123456789abcdef-0"));
    // A failed QVERIFY here leaves just this helper; the row is marked failed but its remaining
    // lines still run.
    QVERIFY(file.open(QIODevice::WriteOnly));
    // pidLine goes in between the address and the window id and must bring its own newline. Empty,
    // it gives a file with no pid line.
    file.write("# This file allows processes on the machine to find the session bus.\n"
               "DBUS_SESSION_BUS_ADDRESS=unix:path=/tmp/dbus-test,guid=0123\n" +
               pidLine + "DBUS_SESSION_BUS_WINDOWID=4194305\n");
}
} // namespace

class HandoverTest : public QObject
{
    Q_OBJECT

    QByteArray savedHome = qgetenv("HOME");

private slots:
    // Runs after each row, so the home directory a row made up does not outlast it.
    void cleanup() { qputenv("HOME", savedHome); }

    void asksOnlyWhenABusMayRun_data()
    {
        QTest::addColumn<QString>("address");    // DBUS_SESSION_BUS_ADDRESS
        QTest::addColumn<bool>("userSocket");    // XDG_RUNTIME_DIR/bus there
        QTest::addColumn<QString>("display");    // DISPLAY
        QTest::addColumn<QString>("autolaunch"); // the file's pid: "live", "gone", "none", ""
        QTest::addColumn<bool>("mayRun");

        // Nothing listens at that path: an address that is set is enough for a yes, whether or not
        // it answers.
        QTest::newRow("an address") << "unix:path=/nonexistent" << false << ""
                                    << "" << true;
        QTest::newRow("the per-user socket") << "" << true << ":0"
                                             << "" << true;
        QTest::newRow("nothing, no display: no autolaunch") << "" << false << ""
                                                            << "" << false;
        QTest::newRow("nothing ever autolaunched") << "" << false << ":0"
                                                   << "" << false;
        QTest::newRow("an autolaunched bus that runs") << "" << false << ":0"
                                                       << "live" << true;
        QTest::newRow("an autolaunched bus that is gone") << "" << false << ":0"
                                                          << "gone" << false;
        // With no pid to check, the file cannot show that the bus is gone, so the answer stays
        // yes.
        QTest::newRow("a file without the bus's pid") << "" << false << ":0"
                                                      << "none" << true;
    }
    void asksOnlyWhenABusMayRun()
    {
        QFETCH(QString, address);
        QFETCH(bool, userSocket);
        QFETCH(QString, display);
        QFETCH(QString, autolaunch);
        QFETCH(bool, mayRun);

        // Fresh directories for each row, so that a socket or autolaunch file from one row cannot
        // decide the next.
        QTemporaryDir home;
        QTemporaryDir runtime;
        QVERIFY(home.isValid() && runtime.isValid());
        qputenv("HOME", home.path().toLocal8Bit());
        qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
        qputenv("DBUS_SESSION_BUS_ADDRESS", address.toLocal8Bit());
        qputenv("DISPLAY", display.toLocal8Bit());
        // A plain file will do for the socket, as the row expects yes from its being there.
        if (userSocket) {
            QFile socket(runtime.filePath(QStringLiteral("bus")));
            QVERIFY(socket.open(QIODevice::WriteOnly));
        }
        // The test's own pid serves as a process sure to be running. An empty autolaunch column
        // writes no file.
        if (autolaunch == QLatin1String("live"))
            writeAutolaunchFile(home.path(),
                                "DBUS_SESSION_BUS_PID=" + QByteArray::number(::getpid()) + "\n");
        else if (autolaunch == QLatin1String("gone"))
            writeAutolaunchFile(home.path(),
                                "DBUS_SESSION_BUS_PID=" + QByteArray::number(goneProcess()) + "\n");
        else if (autolaunch == QLatin1String("none"))
            writeAutolaunchFile(home.path(), QByteArray());

        QCOMPARE(sessionBusMayRun(), mayRun);
        // Tried just in the rows that expect no: there the launch must find itself alone without
        // going to a bus.
        if (!mayRun)
            QCOMPARE(handToRunningWindow(QStringLiteral("/tmp/song.wav")), Handover::Alone);
    }

    // The URI a second launch sends is the one the window reads back to the same file.
    void fileUriReadsBackToTheFile_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("uri");
        QTest::newRow("plain") << "/music/song.wav"
                               << "file:///music/song.wav";
        QTest::newRow("a space") << "/music/my song.wav"
                                 << "file:///music/my%20song.wav";
        QTest::newRow("a percent sign") << "/music/100%.wav"
                                        << "file:///music/100%25.wav";
        QTest::newRow("a hash and a question mark") << "/music/#1?.wav"
                                                    << "file:///music/%231%3F.wav";
        // The escapes are the UTF-8 bytes: ü is C3 BC and ß is C3 9F.
        QTest::newRow("beyond ASCII")
            << QStringLiteral("/music/Gr\u00fc\u00dfe.wav") << "file:///music/Gr%C3%BC%C3%9Fe.wav";
    }
    void fileUriReadsBackToTheFile()
    {
        QFETCH(QString, path);
        QFETCH(QString, uri);
        // fileUri gets the name as encoded bytes, the form in which a launch receives a path from
        // the system.
        const std::string made = handover::fileUri(QFile::encodeName(path).toStdString());
        QCOMPARE(QString::fromStdString(made), uri);
        // StrictMode does not repair a malformed address, so a bare percent sign left in the URI
        // would fail here.
        QCOMPARE(QUrl(uri, QUrl::StrictMode).toLocalFile(), path);
    }
};

// Runs on QCoreApplication without a window system, so the rows can change DISPLAY freely.
QTEST_GUILESS_MAIN(HandoverTest)
#include "test_handover.moc"
