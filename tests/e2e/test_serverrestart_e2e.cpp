// The desk's own sound server restarting under a file that plays, as a user's does when it
// crashes and its service manager starts it again (or the user restarts it): killed, then
// started again on the same socket from its own command line, environment and folder. The
// server is PulseAudio, or PipeWire's pipewire-pulse (the graph and WirePlumber stay, as
// `systemctl --user restart pipewire-pulse` leaves them). The restarted server outlives the
// test, so that the tests after it find the desk as it was.

#include "support/MediaFixtures.h"
#include "support/PlayerDriver.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <optional>
#include <sys/types.h>
#include <unistd.h>

using namespace korvane::e2e;

namespace {
constexpr double ToneHz = 440;
constexpr int ToneMs = 120000; // the slider's thumb stays near its left end

QByteArray readProc(qint64 pid, const char* what)
{
    QFile f(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(what)));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString valueIn(const QProcessEnvironment& env, const QString& name)
{
    return env.contains(name) ? env.value(name) : QString();
}

// Where a client of this environment finds its server's socket, as libpulse looks for it.
QString socketFor(const QProcessEnvironment& env)
{
    const QString server = valueIn(env, QStringLiteral("PULSE_SERVER"));
    if (server.startsWith(QLatin1String("unix:")))
        return server.mid(5);
    QString runtime = valueIn(env, QStringLiteral("PULSE_RUNTIME_PATH"));
    if (runtime.isEmpty())
        runtime = valueIn(env, QStringLiteral("XDG_RUNTIME_DIR")) + QStringLiteral("/pulse");
    return runtime + QStringLiteral("/native");
}

// The desk's server that clients talk to, found among this user's processes by the socket it
// listens on.
class DeskServer
{
public:
    bool find()
    {
        const QString mine = socketFor(QProcessEnvironment::systemEnvironment());
        const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
        for (const QString& name : pids) {
            bool number = false;
            const qint64 pid = name.toLongLong(&number);
            if (!number)
                continue;
            const QByteArray comm = readProc(pid, "comm").trimmed();
            if (comm != "pulseaudio" && comm != "pipewire-pulse")
                continue;
            if (QFileInfo(QStringLiteral("/proc/%1").arg(pid)).ownerId() != ::getuid())
                continue;
            QProcessEnvironment env;
            for (const QByteArray& entry : readProc(pid, "environ").split('\0')) {
                const auto eq = entry.indexOf('=');
                if (eq > 0)
                    env.insert(QString::fromLocal8Bit(entry.left(eq)),
                               QString::fromLocal8Bit(entry.mid(eq + 1)));
            }
            QStringList args;
            for (const QByteArray& arg : readProc(pid, "cmdline").split('\0'))
                args << QString::fromLocal8Bit(arg);
            if (!args.isEmpty() && args.last().isEmpty())
                args.removeLast();
            // A socket named on the command line is where it listens.
            QString socket = socketFor(env);
            for (const QString& arg : args) {
                const auto at = arg.indexOf(QLatin1String("socket="));
                if (arg.contains(QLatin1String("module-native-protocol-unix")) && at >= 0)
                    socket = arg.mid(at + 7).section(QLatin1Char(' '), 0, 0);
            }
            if (args.isEmpty() || socket != mine)
                continue;
            pid_ = pid;
            env_ = env;
            args_ = args;
            folder_ = QFileInfo(QStringLiteral("/proc/%1/cwd").arg(pid)).symLinkTarget();
            return true;
        }
        return false;
    }

    QString describe() const
    {
        return QStringLiteral("%1 (pid %2)").arg(args_.join(QLatin1Char(' '))).arg(pid_);
    }

    // As a crash does: no goodbye to the clients. Waits until its parent has reaped it: the
    // server checks that no server of the same user runs (its pid file) before it starts.
    bool kill()
    {
        if (pid_ <= 0 || ::kill(static_cast<pid_t>(pid_), SIGKILL) != 0)
            return false;
        const bool reaped = waitUntil([this] { return readProc(pid_, "stat").isEmpty(); }, 10000);
        if (!reaped) {
            const QByteArray stat = readProc(pid_, "stat");
            const auto close = stat.lastIndexOf(')');
            return close > 0 && stat.mid(close + 2, 1) == "Z"; // dead, its parent slow
        }
        return true;
    }

    // The same program on the same socket again, outside the test's own processes; waits
    // until it serves the desk's sink as the default one.
    bool start(const QString& log)
    {
        QProcess p;
        p.setProgram(args_.first());
        p.setArguments(args_.mid(1));
        p.setProcessEnvironment(env_);
        p.setWorkingDirectory(folder_);
        p.setStandardInputFile(QProcess::nullDevice());
        p.setStandardOutputFile(log, QIODevice::Append);
        p.setStandardErrorFile(log, QIODevice::Append);
        if (!p.startDetached(&pid_))
            return false;
        const QByteArray sink = qgetenv("KORVANE_TEST_SINK");
        return waitUntil(
            [&] {
                const ToolResult chosen =
                    runTool(QStringLiteral("pactl"), {QStringLiteral("get-default-sink")}, 3000);
                return chosen.ok() && chosen.out.trimmed() == sink;
            },
            20000);
    }

private:
    qint64 pid_ = 0;
    QProcessEnvironment env_;
    QStringList args_;
    QString folder_;
};

// The Play glyph is drawn green while Play responds and grey while it does not.
std::optional<bool> playResponds(WindowId main, const QString& name)
{
    QImage image(screenshot(main, artifactsFolder(), name));
    if (image.isNull())
        return std::nullopt;
    const QColor c = image.pixelColor(PlayButton + QPoint(1, 0));
    return c.green() > 90 && c.red() < 60 && c.blue() < 60;
}

} // namespace

class TestServerRestartE2E : public QObject
{
    Q_OBJECT

    QTemporaryDir media;
    QString tone;
    MonitorRecorder recorder;
    DeskServer server;

    QString serverLog() const
    {
        return QDir(artifactsFolder()).filePath(QStringLiteral("restarted-sound-server.log"));
    }

private slots:
    void initTestCase()
    {
        KORVANE_REQUIRE_DESKTOP();
        QVERIFY(!qEnvironmentVariableIsEmpty("KORVANE_TEST_SINK"));
        QVERIFY(media.isValid());
        tone =
            fixtures::writeSineWav(media.filePath(QStringLiteral("tone.wav")), {{ToneHz, ToneMs}});
        QVERIFY(!tone.isEmpty());
        QDir().mkpath(artifactsFolder());
        qputenv("QT_FORCE_STDERR_LOGGING", "1"); // the player's log, for the failure messages
    }

    void cleanup()
    {
        recorder.stop();
        // Whatever happened, the desk keeps a server for the tests after this one.
        if (!server.find()) {
            QVERIFY2(server.start(serverLog()), qPrintable(server.describe()));
        }
    }

    // The server restarts while the file plays; the user then presses Play, drags the slider
    // (which plays from where it is let go), or presses Play while the server is still gone
    // (the error box says why nothing plays) and again once it is back.
    void playsAgainAfterARestart_data()
    {
        QTest::addColumn<QString>("then");
        QTest::newRow("Play") << "play";
        QTest::newRow("a slider drag") << "drag";
        QTest::newRow("Play while it is gone, then once it is back") << "play while gone";
    }
    void playsAgainAfterARestart()
    {
        QFETCH(QString, then);
        QVERIFY2(server.find(), "no sound server of this desk's user on the desk's socket");
        QVERIFY2(recorder.start(), qPrintable(recorder.error()));
        Program program;
        const WindowId main = startPlayer(program);
        QVERIFY2(main, qPrintable(program.describe()));
        loadAndWait(program, main, tone);
        if (QTest::currentTestFailed())
            return;
        playAndHear(program, main, recorder, ToneHz, FirstSoundMs);
        if (QTest::currentTestFailed())
            return;

        recorder.stop();
        QVERIFY2(server.kill(), qPrintable(server.describe()));
        // The file stopped with its sound: Play responds again.
        QVERIFY2(
            waitUntil([&] { return playResponds(main, QStringLiteral("server-gone")) == true; },
                      UiMs),
            qPrintable(QStringLiteral("Play did not respond once the server was gone; ") +
                       program.describe()));
        if (then == QLatin1String("play while gone")) {
            QVERIFY(clickAt(main, PlayButton));
            answerErrorBox(program, main, {"sound output went away", "tone.wav"},
                           QStringLiteral("server-gone-box"));
            if (QTest::currentTestFailed())
                return;
            QVERIFY2(program.running(), qPrintable(program.describe()));
        }
        QVERIFY2(server.start(serverLog()), qPrintable(server.describe()));
        QVERIFY2(recorder.start(), qPrintable(recorder.error()));

        if (then == QLatin1String("drag")) {
            const int y = Slider.center().y();
            const QPoint thumb(Slider.left() + Slider.height() + 4, y);
            const QPoint middle(Slider.center().x(), y);
            // The thumb stands where the sound stopped, a little right of the left end.
            QVERIFY(dragWithMouse(main, thumb + QPoint(4, 0), middle));
        } else {
            QVERIFY(clickAt(main, PlayButton));
        }
        const SoundVerdict heard = listenForTone(recorder, ToneHz, FirstSoundMs);
        QVERIFY2(hears(heard, ToneHz), qPrintable(whyNotHeard(program, main, heard)));
        closePlayer(program, main);
    }
};

QTEST_GUILESS_MAIN(TestServerRestartE2E)
#include "test_serverrestart_e2e.moc"
