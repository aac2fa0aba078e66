// Korvane in a Wayland session, on a headless Weston: through XWayland when the session has
// it (so that it may place its window and keep it on top), as a native Wayland client when it
// has not, with no error either way.

#include "support/ChildProcess.h"
#include "support/PlayerDriver.h"
#include "support/ScopedEnv.h"

#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace korvane::e2e;

namespace {
const QString Socket = QStringLiteral("korvane-wayland");
} // namespace

class TestWaylandE2E : public QObject
{
    Q_OBJECT

    QTemporaryDir runtime; // the session's XDG_RUNTIME_DIR, 0700 as Wayland wants it
    QProcess weston;
    QString xwayland; // XWayland's display, ":N"

    QByteArray westonLog() const
    {
        QFile log(runtime.filePath(QStringLiteral("weston.log")));
        return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
    }

private slots:
    void initTestCase()
    {
        KORVANE_REQUIRE_DESKTOP();
        QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("weston")).isEmpty(),
                 "weston is not installed (scripts/deps.sh test installs it)");
        QVERIFY(runtime.isValid());
        weston.setStandardInputFile(QProcess::nullDevice());
        weston.setProcessChannelMode(QProcess::MergedChannels);
        weston.setStandardOutputFile(runtime.filePath(QStringLiteral("weston.log")));
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        weston.setProcessEnvironment(env);
        korvane::test::endWithTest(weston);
        weston.start(
            QStringLiteral("weston"),
            {"--backend=headless-backend.so", "--socket=" + Socket, "--xwayland", "--idle-time=0"});
        QVERIFY(weston.waitForStarted(10000));
        // XWayland's display is said in the log; the server itself starts on first use.
        const QRegularExpression listening(QStringLiteral("xserver listening on display (:\\d+)"));
        QVERIFY2(waitUntil(
                     [&] {
                         const auto m = listening.match(QString::fromUtf8(westonLog()));
                         xwayland = m.hasMatch() ? m.captured(1) : QString();
                         return !xwayland.isEmpty() && QFile::exists(runtime.filePath(Socket));
                     },
                     20000),
                 westonLog().constData());
    }

    void runsInTheSession_data()
    {
        QTest::addColumn<bool>("withXWayland");
        QTest::newRow("with XWayland") << true;
        QTest::newRow("without XWayland") << false;
    }
    void runsInTheSession()
    {
        QFETCH(bool, withXWayland);
        const QString display = withXWayland ? xwayland : QString();
        Program program;
        // As a Wayland session's programs are started; QT_QPA_PLATFORM is left to the program.
        // The Wayland library logs every request: which toolkit backend talks to Weston shows.
        QVERIFY(program.start(QStringLiteral(KORVANE_BINARY), {},
                              {"WAYLAND_DISPLAY=" + Socket, "XDG_RUNTIME_DIR=" + runtime.path(),
                               "DISPLAY=" + display, "QT_QPA_PLATFORM=", "WAYLAND_DEBUG=1"}));
        if (withXWayland) {
            // Its window is on XWayland's X server, asking to be where it was left (the first
            // run's place) and to stay on top where the window manager offers that.
            const ScopedEnv onXWayland("DISPLAY", xwayland.toLocal8Bit());
            const WindowId main = program.waitForWindow(QStringLiteral("Korvane"), 3 * UiMs);
            QVERIFY2(main, qPrintable(program.describe() + QString::fromUtf8(westonLog())));
            QVERIFY2(windowProperty(main, QStringLiteral("WM_NORMAL_HINTS"))
                         .contains(QStringLiteral("user specified location: 500, 400")),
                     qPrintable(windowProperty(main, QStringLiteral("WM_NORMAL_HINTS"))));
            QTest::qWait(1000);
            QVERIFY2(!program.output().contains("wl_display"), program.output().constData());
        } else {
            // One top-level window: the player's, no error box beside it.
            const auto toplevels = [&] { return program.output().count(".get_toplevel("); };
            QVERIFY2(waitUntil([&] { return toplevels() >= 1; }, 3 * UiMs),
                     qPrintable(program.describe()));
            QVERIFY(program.output().contains(R"(set_title("Korvane"))"));
            QTest::qWait(2000);
            QCOMPARE(toplevels(), 1);
        }
        QVERIFY2(program.running(), qPrintable(program.describe()));
        QVERIFY(program.stop());
    }

    void cleanupTestCase()
    {
        if (weston.state() != QProcess::NotRunning) {
            weston.terminate();
            if (!weston.waitForFinished(5000))
                weston.kill();
        }
    }
};

QTEST_GUILESS_MAIN(TestWaylandE2E)
#include "test_wayland_e2e.moc"
