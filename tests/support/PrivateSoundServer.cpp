/*
 * Runs PulseAudio, or PipeWire with WirePlumber and pipewire-pulse, as child processes whose
 * environment points into one test folder. start() ends an earlier run, launches the servers in
 * the order they depend on each other, then polls with pactl until the sink is the default one.
 * The process members are the shared state: launch() starts them, running() judges them, stop()
 * ends them. The socket path follows from the folder alone, so clients and the pactl calls here
 * reach the same server.
 */
#include "support/PrivateSoundServer.h"

#include "support/Tools.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>

namespace korvane::e2e {

// The kind is settled once, here: just the exact value "pipewire" selects PipeWire; an unset
// variable or other text means PulseAudio.
PrivateSoundServer::PrivateSoundServer(const QString& folder, const QString& sink)
    : folder_(folder), sink_(sink),
      pipewire_(qEnvironmentVariable("KORVANE_SOUND_SERVER") == QLatin1String("pipewire"))
{
}

PrivateSoundServer::~PrivateSoundServer()
{
    // Otherwise QProcess's destructor would kill servers still running, with no chance to end on
    // TERM.
    stop();
}

QString PrivateSoundServer::runtimeFolder() const
{
    return QDir(folder_).filePath(QStringLiteral("runtime"));
}

QString PrivateSoundServer::socket() const
{
    return runtimeFolder() + QStringLiteral("/pulse/native");
}

QString PrivateSoundServer::log() const
{
    QString text;
    // One list serves both kinds, since a log that does not exist is skipped. The names must match
    // the programs given to launch(), which names the files after them.
    for (const char* name : {"pulseaudio", "pipewire", "wireplumber", "pipewire-pulse"}) {
        QFile file(QDir(folder_).filePath(QString::fromLatin1(name) + QStringLiteral(".log")));
        if (file.open(QIODevice::ReadOnly))
            text += QStringLiteral("--- %1\n").arg(QString::fromLatin1(name)) +
                    QString::fromLocal8Bit(file.readAll().right(2000));
    }
    return text;
}

void PrivateSoundServer::launch(QProcess& process, const QString& program, const QStringList& args)
{
    const QDir dir(folder_);
    auto env = QProcessEnvironment::systemEnvironment();
    // An inherited value of these could lead a server to the desktop's sockets instead of the ones
    // below XDG_RUNTIME_DIR.
    for (const char* name : {"PULSE_SERVER", "PULSE_RUNTIME_PATH", "PULSE_CLIENTCONFIG",
                             "PIPEWIRE_REMOTE", "PIPEWIRE_RUNTIME_DIR"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeFolder());
    env.insert(QStringLiteral("HOME"), dir.filePath(QStringLiteral("home")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_STATE_HOME"), dir.filePath(QStringLiteral("state")));
    // Off the session's bus: PulseAudio takes a name there that the desk's server holds.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
               QStringLiteral("unix:path=") + dir.filePath(QStringLiteral("no-bus")));
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    // Appending keeps what an earlier start() in the same folder printed, so log() can still show
    // why a server went down before a restart.
    process.setStandardOutputFile(dir.filePath(program + QStringLiteral(".log")),
                                  QIODevice::Append);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, args);
}

bool PrivateSoundServer::start()
{
    // Makes a second start() a restart: QProcess refuses to start while its process runs, and the
    // old server must be gone before its socket is removed.
    stop();
    const QDir dir(folder_);
    for (const char* sub : {"runtime", "home", "config", "state"})
        dir.mkpath(QString::fromLatin1(sub));
    // Owner-only access is what the XDG base directory rules ask of a runtime folder, whatever the
    // umask gave mkpath.
    QFile::setPermissions(runtimeFolder(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // A killed server's sockets are still there: only a new one tells that it listens.
    QFile::remove(socket());
    if (pipewire_) {
        if (!startPipeWire())
            return false;
        // pipewire-pulse is a client of the graph, so it comes after startPipeWire() has seen the
        // graph's socket. It needs no sink argument: sink.conf creates the sink.
        launch(pulse_, QStringLiteral("pipewire-pulse"), {});
    } else {
        // As a session starts it, shared memory and all: the default socket and a pid file.
        launch(pulse_, QStringLiteral("pulseaudio"),
               {"-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit=yes",
                "--realtime=no", "--high-priority=no", "--log-target=stderr", "-L",
                "module-native-protocol-unix auth-anonymous=1", "-L",
                "module-null-sink sink_name=" + sink_ + " rate=44100"});
    }
    // This tells only that the program was executed, not that it listens yet; the polling below
    // finds that out.
    if (!pulse_.waitForStarted(10000))
        return false;
    const QString server = QStringLiteral("--server=") + address();
    return waitUntil(
               [&] {
                   // True only ends the polling here, so a server that died does not cost the full
                   // 20 seconds. The running() after the wait turns this case into false.
                   if (!running())
                       return true;
                   const ToolResult sinks =
                       runTool(QStringLiteral("pactl"), {server, "list", "short", "sinks"}, 3000);
                   // A pactl that cannot connect yet counts as "not ready" and is tried again, not
                   // as a failure.
                   if (!sinks.ok() || !sinks.out.contains(sink_.toUtf8()))
                       return false;
                   // WirePlumber makes the only sink the default one in its own time.
                   runTool(QStringLiteral("pactl"), {server, "set-default-sink", sink_}, 3000);
                   // The default is read back because the result of setting it is ignored; only
                   // this answer decides. It is trimmed since pactl ends it with a newline.
                   const ToolResult chosen =
                       runTool(QStringLiteral("pactl"), {server, "get-default-sink"}, 3000);
                   return chosen.ok() && chosen.out.trimmed() == sink_.toUtf8();
               },
               20000) &&
           running();
}

bool PrivateSoundServer::startPipeWire()
{
    const QDir dir(folder_);
    for (const char* sub : {"config/pipewire/pipewire.conf.d", "config/wireplumber/main.lua.d",
                            "config/wireplumber/bluetooth.lua.d"})
        dir.mkpath(QString::fromLatin1(sub));
    const auto write = [&](const char* name, const QByteArray& text) {
        QFile f(dir.filePath(QString::fromLatin1(name)));
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text) == text.size();
    };
    // As the test desktop has them: the null sink as PipeWire's own node, no device monitors,
    // no flatpak portal (it needs a session bus).
    if (!write("config/pipewire/pipewire.conf.d/sink.conf",
               "context.objects = [ { factory = adapter args = {"
               " factory.name = support.null-audio-sink node.name = " +
                   sink_.toUtf8() +
                   " media.class = Audio/Sink audio.position = [ FL FR ] } } ]\n") ||
        !write("config/wireplumber/main.lua.d/51-test.lua",
               "alsa_monitor.enabled = false\nv4l2_monitor.enabled = false\n"
               "libcamera_monitor.enabled = false\n"
               "default_access.properties[\"enable-flatpak-portal\"] = false\n") ||
        !write("config/wireplumber/bluetooth.lua.d/51-test.lua", "bluez_monitor.enabled = false\n"))
        return false;
    const QString graphSocket = runtimeFolder() + QStringLiteral("/pipewire-0");
    // A socket left from an earlier run would satisfy the wait below before the new pipewire
    // listens.
    QFile::remove(graphSocket);
    launch(graph_, QStringLiteral("pipewire"), {});
    // The wait ends on the socket or on the death of pipewire, so the state is asked once more to
    // tell the two apart.
    if (!graph_.waitForStarted(10000) ||
        !waitUntil(
            [&] { return graph_.state() == QProcess::NotRunning || QFile::exists(graphSocket); },
            20000) ||
        graph_.state() == QProcess::NotRunning)
        return false;
    launch(wireplumber_, QStringLiteral("wireplumber"), {});
    // Only its launch is awaited; whether it has done its work shows in start(), when the sink can
    // be made the default.
    return wireplumber_.waitForStarted(10000);
}

bool PrivateSoundServer::running() const
{
    const auto up = [](const QProcess& p) { return p.state() == QProcess::Running; };
    // With PulseAudio the other two processes are never launched, so they must not count.
    return up(pulse_) && (!pipewire_ || (up(graph_) && up(wireplumber_)));
}

bool PrivateSoundServer::listenOnTcp(int port)
{
    // Goes through the Unix socket, so start() must have succeeded. The module lives in the
    // running server: after another start() it has to be loaded again.
    const ToolResult loaded =
        runTool(QStringLiteral("pactl"),
                {"--server=" + address(), "load-module", "module-native-protocol-tcp",
                 QStringLiteral("port=%1").arg(port), "listen=127.0.0.1", "auth-anonymous=1"},
                5000);
    return loaded.ok();
}

void PrivateSoundServer::stop()
{
    // The server clients talk to first, the graph it hangs on last.
    for (QProcess* p : {&pulse_, &wireplumber_, &graph_}) {
        // Covers the processes that PulseAudio does not use and makes repeated calls harmless.
        if (p->state() == QProcess::NotRunning)
            continue;
        p->terminate();
        if (!p->waitForFinished(5000)) {
            p->kill();
            p->waitForFinished(5000);
        }
    }
}

} // namespace korvane::e2e
