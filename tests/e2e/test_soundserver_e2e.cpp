// The sound server failing under a running player: killed while a file plays, and absent when
// the player starts. The server here is a private one of this test's own (its own socket, null
// sink and runtime folder), named to the player and the recorder by PULSE_SERVER, so the
// desktop's server stays as later tests expect it; it is of the desktop's kind: PulseAudio, or
// PipeWire with WirePlumber and pipewire-pulse.

#include "support/ChildProcess.h"
#include "support/MediaFixtures.h"
#include "support/PlayerDriver.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <optional>

using namespace korvane::e2e;

namespace {
constexpr double ToneHz = 440;
constexpr int ToneMs = 8000;
const QString PrivateSink = QStringLiteral("korvane_private");

// One sound server on a socket of its own; stopped (or killed) by its owner.
class SoundServer
{
public:
    explicit SoundServer(const QString& folder)
        : folder_(folder),
          pipewire_(qEnvironmentVariable("KORVANE_SOUND_SERVER") == QLatin1String("pipewire"))
    {
    }
    ~SoundServer() { stop(); }

    QString address() const { return QStringLiteral("unix:") + socket(); }

    bool start()
    {
        stop();
        QDir(folder_).mkpath(QStringLiteral("runtime"));
        QDir(folder_).mkpath(QStringLiteral("home"));
        QFile::setPermissions(runtime(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                             QFileDevice::ExeOwner);
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PULSE_RUNTIME_PATH"), runtime());
        env.insert(QStringLiteral("HOME"), QDir(folder_).filePath(QStringLiteral("home")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"),
                   QDir(folder_).filePath(QStringLiteral("home")));
        env.remove(QStringLiteral("PULSE_SERVER"));
        // Off the session's bus: PulseAudio takes a name there that the desk's server holds.
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                   QStringLiteral("unix:path=") + path(QStringLiteral("no-bus")));
        if (pipewire_) {
            if (!startPipeWire(env))
                return false;
            // pipewire-pulse listens on $PULSE_RUNTIME_PATH/native, where PulseAudio would.
            launch(process_, env, QStringLiteral("pipewire-pulse"), {});
        } else {
            launch(process_, env, QStringLiteral("pulseaudio"),
                   {"-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit=yes",
                    "--use-pid-file=no", "--realtime=no", "--high-priority=no", "--disable-shm=yes",
                    "--log-target=stderr", "-L",
                    "module-native-protocol-unix socket=" + socket() + " auth-anonymous=1", "-L",
                    "module-null-sink sink_name=" + PrivateSink + " rate=44100"});
        }
        if (!process_.waitForStarted(10000))
            return false;
        return waitUntil(
                   [&] {
                       if (!running())
                           return true;
                       const ToolResult sinks =
                           runTool(QStringLiteral("pactl"),
                                   {"--server=" + address(), "list", "short", "sinks"}, 3000);
                       if (!sinks.ok() || !sinks.out.contains(PrivateSink.toUtf8()))
                           return false;
                       // WirePlumber makes the only sink the default one in its own time.
                       const ToolResult chosen =
                           runTool(QStringLiteral("pactl"),
                                   {"--server=" + address(), "get-default-sink"}, 3000);
                       return chosen.ok() && chosen.out.trimmed() == PrivateSink.toUtf8();
                   },
                   20000) &&
               running();
    }

    // As a crash does: no goodbye to the clients.
    void kill()
    {
        for (QProcess* p : {&process_, &wireplumber_, &graph_}) {
            if (p->state() == QProcess::NotRunning)
                continue;
            p->kill();
            p->waitForFinished(5000);
        }
    }

    void stop()
    {
        // The server clients talk to first, the graph it hangs on last.
        for (QProcess* p : {&process_, &wireplumber_, &graph_}) {
            if (p->state() == QProcess::NotRunning)
                continue;
            p->terminate();
            if (!p->waitForFinished(5000)) {
                p->kill();
                p->waitForFinished(5000);
            }
        }
    }

private:
    QString runtime() const { return QDir(folder_).filePath(QStringLiteral("runtime")); }
    QString socket() const { return QDir(folder_).filePath(QStringLiteral("runtime/native")); }
    QString path(const QString& name) const { return QDir(folder_).filePath(name); }

    bool running() const
    {
        const auto up = [](const QProcess& p) { return p.state() == QProcess::Running; };
        return up(process_) && (!pipewire_ || (up(graph_) && up(wireplumber_)));
    }

    void launch(QProcess& p, const QProcessEnvironment& env, const QString& program,
                const QStringList& args)
    {
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.setStandardOutputFile(path(program + QStringLiteral(".log")), QIODevice::Append);
        p.setStandardInputFile(QProcess::nullDevice());
        korvane::test::endWithTest(p);
        p.start(program, args);
    }

    // PipeWire and WirePlumber as the test desktop has them (scripts/with-desktop.sh): the
    // null sink as a node of PipeWire's own, no device monitors, no flatpak portal.
    bool startPipeWire(QProcessEnvironment& env)
    {
        const QDir dir(folder_);
        for (const char* sub : {"config/pipewire/pipewire.conf.d", "config/wireplumber/main.lua.d",
                                "config/wireplumber/bluetooth.lua.d", "state", "pipewire"})
            dir.mkpath(QString::fromLatin1(sub));
        QFile::setPermissions(path(QStringLiteral("pipewire")), QFileDevice::ReadOwner |
                                                                    QFileDevice::WriteOwner |
                                                                    QFileDevice::ExeOwner);
        const auto write = [&](const QString& name, const QByteArray& text) {
            QFile f(path(name));
            return f.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
                   f.write(text) == text.size();
        };
        if (!write(QStringLiteral("config/pipewire/pipewire.conf.d/sink.conf"),
                   "context.objects = [ { factory = adapter args = {"
                   " factory.name = support.null-audio-sink node.name = " +
                       PrivateSink.toUtf8() +
                       " media.class = Audio/Sink audio.position = [ FL FR ] } } ]\n") ||
            !write(QStringLiteral("config/wireplumber/main.lua.d/51-test.lua"),
                   "alsa_monitor.enabled = false\nv4l2_monitor.enabled = false\n"
                   "libcamera_monitor.enabled = false\n"
                   "default_access.properties[\"enable-flatpak-portal\"] = false\n") ||
            !write(QStringLiteral("config/wireplumber/bluetooth.lua.d/51-test.lua"),
                   "bluez_monitor.enabled = false\n"))
            return false;
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), path(QStringLiteral("pipewire")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_STATE_HOME"), path(QStringLiteral("state")));
        // A killed server's sockets are still there: only a new one tells that it listens.
        const QString graphSocket = path(QStringLiteral("pipewire/pipewire-0"));
        QFile::remove(graphSocket);
        QFile::remove(socket());
        launch(graph_, env, QStringLiteral("pipewire"), {});
        if (!graph_.waitForStarted(10000))
            return false;
        if (!waitUntil(
                [&] {
                    return graph_.state() == QProcess::NotRunning || QFile::exists(graphSocket);
                },
                20000) ||
            graph_.state() == QProcess::NotRunning)
            return false;
        launch(wireplumber_, env, QStringLiteral("wireplumber"), {});
        return wireplumber_.waitForStarted(10000);
    }

    QString folder_;
    bool pipewire_;
    QProcess process_; // the server clients talk to: pulseaudio or pipewire-pulse
    QProcess graph_;   // pipewire
    QProcess wireplumber_;
};

// The Play glyph is drawn green while Play responds and grey while it does not.
std::optional<bool> playResponds(WindowId main, const QString& name)
{
    const QString picture = screenshot(main, artifactsFolder(), name);
    QImage image(picture);
    if (image.isNull())
        return std::nullopt;
    const QColor c = image.pixelColor(PlayButton + QPoint(1, 0));
    return c.green() > 90 && c.red() < 60 && c.blue() < 60;
}

} // namespace

class TestSoundServerE2E : public QObject
{
    Q_OBJECT

    QTemporaryDir media;
    QTemporaryDir serverFolder;
    QString tone;
    QString tune;
    std::optional<QByteArray> desktopServer; // the session's PULSE_SERVER, if it has one
    MonitorRecorder recorder;

    // Starts the private server; the player started after this and the recorder reach it.
    void useServer(SoundServer& server)
    {
        QVERIFY(server.start());
        qputenv("PULSE_SERVER", server.address().toLocal8Bit());
        QVERIFY2(recorder.start(PrivateSink + ".monitor"), qPrintable(recorder.error()));
    }

    // A player on that server with the tone loaded and heard; 0 (the test failed) otherwise.
    WindowId playOnServer(SoundServer& server, Program& program)
    {
        useServer(server);
        if (QTest::currentTestFailed())
            return 0;
        const WindowId main = startPlayer(program);
        if (!main) {
            QTest::qFail(qPrintable(program.describe()), __FILE__, __LINE__);
            return 0;
        }
        loadAndHear(program, main);
        return QTest::currentTestFailed() ? 0 : main;
    }

    void loadAndHear(Program& program, WindowId main)
    {
        loadAndWait(program, main, tone);
        if (!QTest::currentTestFailed())
            playAndHear(program, main, recorder, ToneHz, FirstSoundMs);
    }

private slots:
    void initTestCase()
    {
        KORVANE_REQUIRE_DESKTOP();
        QVERIFY(media.isValid() && serverFolder.isValid());
        tone = fixtures::writeSineWav(media.filePath(QStringLiteral("tone440.wav")),
                                      {{ToneHz, ToneMs}});
        tune = fixtures::writeMidi(media.filePath(QStringLiteral("tune.mid")), 8, 250);
        QVERIFY(!tone.isEmpty() && !tune.isEmpty());
        if (qEnvironmentVariableIsSet("PULSE_SERVER"))
            desktopServer = qgetenv("PULSE_SERVER");
        // The player's log on its output, where the test reads what the device said.
        qputenv("QT_FORCE_STDERR_LOGGING", "1");
    }

    void cleanup()
    {
        recorder.stop();
        if (desktopServer)
            qputenv("PULSE_SERVER", *desktopServer);
        else
            qunsetenv("PULSE_SERVER");
    }

    void serverKilledWhilePlaying()
    {
        SoundServer server(serverFolder.filePath(QStringLiteral("killed")));
        Program program;
        const WindowId main = playOnServer(server, program);
        if (!main)
            return;
        QCOMPARE(playResponds(main, QStringLiteral("server-playing")), std::optional<bool>(false));

        recorder.stop();
        server.kill();
        // The device's failure notice gives Play back.
        QVERIFY2(
            waitUntil([&] { return playResponds(main, QStringLiteral("server-killed")) == true; },
                      UiMs),
            qPrintable(QStringLiteral("Play did not respond after the server died; ") +
                       program.describe()));
        // Play with no server says why nothing plays.
        QVERIFY(clickAt(main, PlayButton));
        answerErrorBox(program, main, {"sound output went away"},
                       QStringLiteral("server-killed-play"));
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(program.running(), qPrintable(program.describe()));
        QVERIFY2(waitUntil([&] { return program.output().contains("media device failed"); }, UiMs),
                 qPrintable(program.describe()));

        // A server again: the same player loads and plays.
        QVERIFY(server.start());
        QVERIFY2(recorder.start(PrivateSink + ".monitor"), qPrintable(recorder.error()));
        loadAndHear(program, main);
        if (QTest::currentTestFailed())
            return;
        closePlayer(program, main);
    }

    // The server restarts while the file is paused: the next start reaches the new server.
    void serverRestartedWhilePaused()
    {
        SoundServer server(serverFolder.filePath(QStringLiteral("restarted")));
        Program program;
        const WindowId main = playOnServer(server, program);
        if (!main)
            return;
        QVERIFY(clickAt(main, PauseButton));
        QVERIFY(isSilent(listenForSilence(recorder, 3000)));

        recorder.stop();
        server.kill();
        QTest::qWait(500);
        QVERIFY(server.start());
        QVERIFY2(recorder.start(PrivateSink + ".monitor"), qPrintable(recorder.error()));
        // Play (the bar may have given it back when the old stream died) or Pause's resume,
        // whichever responds, as a user would press it.
        const bool playGiven = playResponds(main, QStringLiteral("server-restarted")) == true;
        QVERIFY(clickAt(main, playGiven ? PlayButton : PauseButton));
        const SoundVerdict heard = listenForTone(recorder, ToneHz, FirstSoundMs);
        QVERIFY2(hears(heard, ToneHz), qPrintable(whyNotHeard(program, main, heard)));
        closePlayer(program, main);
    }

    void serverAbsentAtStart()
    {
        SoundServer server(serverFolder.filePath(QStringLiteral("late")));
        qputenv("PULSE_SERVER", server.address().toLocal8Bit()); // nothing listens there yet

        Program program;
        const WindowId main = startPlayer(program);
        QVERIFY2(main, qPrintable(program.describe()));
        for (const QString& file : {tone, tune}) {
            loadThroughDialog(program, main, file);
            if (QTest::currentTestFailed())
                return;
            answerErrorBox(program, main, {"No sound output"},
                           QStringLiteral("no-server-") + QFileInfo(file).suffix());
            if (QTest::currentTestFailed())
                return;
        }
        QVERIFY2(program.running(), qPrintable(program.describe()));

        QVERIFY(server.start());
        QVERIFY2(recorder.start(PrivateSink + ".monitor"), qPrintable(recorder.error()));
        loadAndHear(program, main);
        if (QTest::currentTestFailed())
            return;
        closePlayer(program, main);
    }
};

QTEST_GUILESS_MAIN(TestSoundServerE2E)
#include "test_soundserver_e2e.moc"
