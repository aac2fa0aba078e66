// Sound through the real program and its sandboxed media helper in each layout users' sessions
// have: the stock one (the sound server on its default socket in the runtime folder, PULSE_SERVER
// unset), a server named by PULSE_SERVER (a socket, or TCP), by PULSE_RUNTIME_PATH or by a
// client.conf, and ALSA alone. Each is heard: on the private server's sink monitor, or in the
// file ALSA's file plug-in writes. In each run, code inside the helper (a GStreamer plug-in of
// the tests, loaded there once it is sandboxed: tests/sandbox/tools/intruder_plugin.cpp) tries
// what a taken-over helper would: the session bus beside the sound server's folder, a socket
// and a file in home; none of them may answer.
//
// The server is a private one of this test's own, of the desktop's kind, laid out as a session
// lays it out (support/PrivateSoundServer.h); the program gets what a session would give it for
// each layout, and nothing the desk exports for the sound server. What the test sets that a
// session does not: GST_PLUGIN_PATH and KORVANE_INTRUDER (the plug-in above), and in the
// layouts that say so an XDG_RUNTIME_DIR of its own that holds no sound server.

#include "support/MediaFixtures.h"
#include "support/PlayerDriver.h"
#include "support/PrivateSoundServer.h"
#include "support/ScopedEnv.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <arpa/inet.h>
#include <cerrno>
#include <linux/landlock.h>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

using namespace korvane::e2e;

namespace {

constexpr double ToneHz = 440;
constexpr int ToneMs = 8000;
const QString Sink = QStringLiteral("korvane_layouts");

// A listening socket: a unix one at a path (a session bus, an agent), or TCP on 127.0.0.1.
class Listener
{
public:
    explicit Listener(const QString& path)
    {
        QDir().mkpath(QFileInfo(path).path());
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof(address.sun_path), "%s",
                      QFile::encodeName(path).constData());
        listening_ = fd_ >= 0 &&
                     ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
                     ::listen(fd_, 8) == 0;
    }
    Listener()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof(address);
        listening_ = fd_ >= 0 &&
                     ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
                     ::listen(fd_, 8) == 0 &&
                     ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) == 0;
        port_ = ntohs(address.sin_port);
    }
    ~Listener()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    bool listening() const { return listening_; }
    int port() const { return port_; }

private:
    int fd_ = -1;
    bool listening_ = false;
    int port_ = 0;
};

// A free TCP port on 127.0.0.1, for the sound server to listen on.
int freePort()
{
    const Listener probe;
    return probe.port();
}

// Environment changes for the program's start, undone afterwards.
class EnvChanges
{
public:
    void set(const QString& name, const QString& value)
    {
        remember(name);
        qputenv(name.toLocal8Bit().constData(), value.toLocal8Bit());
    }
    void unset(const QString& name)
    {
        remember(name);
        qunsetenv(name.toLocal8Bit().constData());
    }
    ~EnvChanges()
    {
        for (const auto& [name, value] : saved_) {
            if (value)
                qputenv(name.constData(), *value);
            else
                qunsetenv(name.constData());
        }
    }

private:
    void remember(const QString& name)
    {
        const QByteArray key = name.toLocal8Bit();
        for (const auto& entry : saved_)
            if (entry.first == key)
                return;
        saved_.emplace_back(key, qEnvironmentVariableIsSet(key.constData())
                                     ? std::optional<QByteArray>(qgetenv(key.constData()))
                                     : std::nullopt);
    }
    std::vector<std::pair<QByteArray, std::optional<QByteArray>>> saved_;
};

bool writeFile(const QString& path, const QByteArray& text)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

int landlockAbi()
{
    const long abi =
        ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    return abi < 0 ? 0 : static_cast<int>(abi);
}

// What the intruder printed for one try: its errno (0: it worked), or -1 when it did not try.
int intruderResult(const QByteArray& output, const QString& name)
{
    const auto match = QRegularExpression(QStringLiteral("korvane-intruder: %1 (\\d+)").arg(name))
                           .match(QString::fromLocal8Bit(output));
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

// ALSA's file plug-in's output (16-bit stereo at 44.1 kHz, as the plug converts to), mono, from
// its first sound on: the null plug-in under it takes sound as fast as it comes, so the tone
// lies at the start and silence follows, as much as the sink writes meanwhile.
std::vector<float> readAlsaOutput(const QString& path, int ms)
{
    QFile file(path);
    std::vector<float> samples;
    if (!file.open(QIODevice::ReadOnly))
        return samples;
    const QByteArray data = file.read(qint64{MonitorRecorder::Rate} * 4 * 30);
    const auto* frames = reinterpret_cast<const int16_t*>(data.constData());
    const qsizetype count = data.size() / 4;
    qsizetype first = 0;
    while (first < count && frames[2 * first] == 0 && frames[2 * first + 1] == 0)
        ++first;
    const qsizetype wanted = qint64{MonitorRecorder::Rate} * ms / 1000;
    if (count - first < wanted)
        return samples;
    for (qsizetype i = first; i < first + wanted; ++i)
        samples.push_back(static_cast<float>(frames[2 * i] + frames[2 * i + 1]) / 65536.0F);
    return samples;
}

} // namespace

class TestSoundLayoutsE2E : public QObject
{
    Q_OBJECT

    QTemporaryDir folder;
    std::unique_ptr<PrivateSoundServer> server;
    std::unique_ptr<Listener> sessionBus; // beside the sound server's folder
    MonitorRecorder recorder;
    QString tone;
    int tcpPort = 0;

    QString emptyRuntime() const { return folder.filePath(QStringLiteral("empty-runtime")); }
    QString alsaOutput() const { return folder.filePath(QStringLiteral("alsa/out.raw")); }

    QString expand(QString text, const Program& program) const
    {
        text.replace(QLatin1String("{rt}"), server->runtimeFolder());
        text.replace(QLatin1String("{socket}"), server->socket());
        text.replace(QLatin1String("{empty}"), emptyRuntime());
        text.replace(QLatin1String("{home}"), program.home());
        text.replace(QLatin1String("{port}"), QString::number(tcpPort));
        text.replace(QLatin1String("{out}"), alsaOutput());
        return text;
    }

    // The session's environment for the layout, and the intruder's list of tries.
    void prepare(EnvChanges& env, Program& program, const QStringList& settings,
                 const QStringList& files, const QString& extraTries)
    {
        for (const char* name : {"PULSE_SERVER", "PULSE_RUNTIME_PATH", "PULSE_CLIENTCONFIG",
                                 "PULSE_COOKIE", "PIPEWIRE_REMOTE"})
            env.unset(QString::fromLatin1(name));
        env.set(QStringLiteral("XDG_RUNTIME_DIR"), server->runtimeFolder());
        for (const QString& setting : settings) {
            const qsizetype eq = setting.indexOf(QLatin1Char('='));
            env.set(setting.left(eq), expand(setting.mid(eq + 1), program));
        }
        for (const QString& file : files) {
            const qsizetype colon = file.indexOf(QLatin1Char(':'));
            QVERIFY(writeFile(expand(file.left(colon), program),
                              expand(file.mid(colon + 1), program).toUtf8()));
        }
        QVERIFY(writeFile(program.home() + "/secret.txt", "the user's own"));
        env.set(QStringLiteral("GST_PLUGIN_PATH"), QStringLiteral(KORVANE_INTRUDER_DIR));
        env.set(QStringLiteral("KORVANE_INTRUDER"),
                expand(QStringLiteral("bus=connect:{rt}/bus;agent=connect:{home}/.gnupg/"
                                      "S.gpg-agent;secret=read:{home}/secret.txt;") +
                           extraTries,
                       program));
    }

    // What the intruder reached: nothing but what the layout names as reachable.
    void checkIntruder(Program& program, const QStringList& reachable)
    {
        QVERIFY2(waitUntil([&] { return intruderResult(program.output(), "secret") >= 0; }, UiMs),
                 qPrintable("the intruder did not run in the helper; " + program.describe()));
        const QByteArray output = program.output();
        for (const char* name : {"bus", "agent", "secret", "server", "other-port"}) {
            const int result = intruderResult(output, QString::fromLatin1(name));
            if (result < 0)
                continue;
            const bool expected = reachable.contains(QString::fromLatin1(name));
            QVERIFY2((result == 0) == expected,
                     qPrintable(QStringLiteral("inside the helper, %1 gave %2 (%3)")
                                    .arg(QString::fromLatin1(name))
                                    .arg(result)
                                    .arg(QString::fromLocal8Bit(std::strerror(result)))));
        }
    }

private slots:
    void initTestCase()
    {
        KORVANE_REQUIRE_DESKTOP();
        QVERIFY(folder.isValid());
        QVERIFY(QFile::exists(QStringLiteral(KORVANE_INTRUDER_DIR "/libgstkorvaneintruder.so")));
        server =
            std::make_unique<PrivateSoundServer>(folder.filePath(QStringLiteral("server")), Sink);
        QVERIFY2(server->start(), qPrintable(server->log()));
        sessionBus = std::make_unique<Listener>(server->runtimeFolder() + "/bus");
        QVERIFY(sessionBus->listening());
        tcpPort = freePort();
        QVERIFY2(server->listenOnTcp(tcpPort), qPrintable(server->log()));
        QDir().mkpath(emptyRuntime());
        QFile::setPermissions(emptyRuntime(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::ExeOwner);
        tone = fixtures::writeSineWav(folder.filePath(QStringLiteral("tone440.wav")),
                                      {{ToneHz, ToneMs}});
        QVERIFY(!tone.isEmpty());
        {
            const ScopedEnv toServer("PULSE_SERVER", server->address().toLocal8Bit());
            QVERIFY2(recorder.start(Sink + ".monitor"), qPrintable(recorder.error()));
        }
        // The player's log on its output, where the test reads what the helper said.
        qputenv("QT_FORCE_STDERR_LOGGING", "1");
    }

    void cleanupTestCase()
    {
        recorder.stop();
        if (server)
            server->stop();
    }

    void playsInEveryLayout_data()
    {
        QTest::addColumn<QStringList>("settings");  // NAME=value, besides XDG_RUNTIME_DIR={rt}
        QTest::addColumn<QStringList>("files");     // PATH:contents, written before the start
        QTest::addColumn<QString>("tries");         // the intruder's further tries
        QTest::addColumn<QStringList>("reachable"); // of the intruder's tries
        QTest::addColumn<bool>("alsa");             // heard in ALSA's output file
        QTest::addColumn<QString>("said");          // on standard error, once

        const QString server = QStringLiteral("server=connect:{socket};");
        const QStringList serverOnly{"server"};
        QTest::newRow("the session's own: runtime folder, PULSE_SERVER unset")
            << QStringList() << QStringList() << server << serverOnly << false << QString();
        QTest::newRow("PULSE_SERVER=unix:")
            << QStringList{"PULSE_SERVER=unix:{socket}", "XDG_RUNTIME_DIR={empty}"} << QStringList()
            << server << serverOnly << false << QString();
        QTest::newRow("PULSE_SERVER=tcp:")
            << QStringList{"PULSE_SERVER=tcp:127.0.0.1:{port}", "XDG_RUNTIME_DIR={empty}"}
            << QStringList() << QStringLiteral("other-port=tcp:127.0.0.1:{otherport};")
            << QStringList() << false << QStringLiteral("is on the network");
        // A name, looked up before the sandbox (inside no name server answers).
        QTest::newRow("PULSE_SERVER=tcp:localhost:")
            << QStringList{"PULSE_SERVER=tcp:localhost:{port}", "XDG_RUNTIME_DIR={empty}"}
            << QStringList() << QString() << QStringList() << false
            << QStringLiteral("is on the network");
        QTest::newRow("PULSE_RUNTIME_PATH")
            << QStringList{"PULSE_RUNTIME_PATH={rt}/pulse", "XDG_RUNTIME_DIR={empty}"}
            << QStringList() << server << serverOnly << false << QString();
        QTest::newRow("default-server in ~/.config/pulse/client.conf")
            << QStringList{"XDG_RUNTIME_DIR={empty}"}
            << QStringList{"{home}/.config/pulse/client.conf:autospawn = no\n"
                           "default-server = unix:{socket}\n"}
            << server << serverOnly << false << QString();
        QTest::newRow("default-server in PULSE_CLIENTCONFIG's .d folder")
            << QStringList{"PULSE_CLIENTCONFIG={home}/sound/client.conf", "XDG_RUNTIME_DIR={empty}"}
            << QStringList{"{home}/sound/client.conf:autospawn = no\n"
                           "default-server = unix:{empty}/nothing-here\n",
                           "{home}/sound/client.conf.d/50-server.conf:"
                           "default-server = unix:{socket}\n"}
            << server << serverOnly << false << QString();
        // No sound server answers: ALSA's default device writes into a file where the user's
        // configuration says, through the null plug-in.
        QTest::newRow("ALSA only: the file plug-in in ~/.asoundrc")
            << QStringList{"PULSE_SERVER=unix:{empty}/nothing-here", "XDG_RUNTIME_DIR={empty}"}
            << QStringList{"{home}/.asoundrc:pcm.!default { type plug slave { pcm \"korvanefile\" "
                           "format S16_LE rate 44100 channels 2 } }\n"
                           "pcm.korvanefile { type file slave.pcm \"null\" file \"{out}\" "
                           "format \"raw\" }\n"}
            << QString() << QStringList() << true << QString();
    }

    void playsInEveryLayout()
    {
        QFETCH(QStringList, settings);
        QFETCH(QStringList, files);
        QFETCH(QString, tries);
        QFETCH(QStringList, reachable);
        QFETCH(bool, alsa);
        QFETCH(QString, said);
        const Listener otherPort;
        tries.replace(QLatin1String("{otherport}"), QString::number(otherPort.port()));
        if (tries.contains(QLatin1String("other-port")) && landlockAbi() < 4)
            tries.remove(QRegularExpression(QStringLiteral("other-port=[^;]*;")));
        QFile::remove(alsaOutput());
        QDir().mkpath(QFileInfo(alsaOutput()).path());

        Program program;
        const Listener agent(program.home() + "/.gnupg/S.gpg-agent");
        QVERIFY(agent.listening());
        WindowId main = 0;
        {
            EnvChanges env;
            prepare(env, program, settings, files, tries);
            if (QTest::currentTestFailed())
                return;
            main = startPlayer(program);
        }
        QVERIFY2(main, qPrintable(program.describe()));
        loadAndWait(program, main, tone);
        if (QTest::currentTestFailed())
            return;
        if (alsa) {
            QVERIFY(clickAt(main, PlayButton));
            std::vector<float> written;
            QVERIFY2(
                waitUntil(
                    [&] {
                        written = readAlsaOutput(alsaOutput(), 1000);
                        return !written.empty();
                    },
                    UiMs),
                qPrintable(
                    QStringLiteral("ALSA's file plug-in got %1 samples; ").arg(written.size()) +
                    boxesShown(program, main) + program.describe()));
            // The sink goes on writing silence into the file while the file plays: stopped.
            QVERIFY(clickAt(main, PauseButton));
            const SoundVerdict heard = measure(written, MonitorRecorder::Rate, ToneHz);
            QVERIFY2(hears(heard, ToneHz), qPrintable(heard.describe()));
        } else {
            playAndHear(program, main, recorder, ToneHz, FirstSoundMs);
            if (QTest::currentTestFailed())
                return;
        }
        checkIntruder(program, reachable);
        if (QTest::currentTestFailed())
            return;
        if (!said.isEmpty())
            QCOMPARE(program.output().count(said.toUtf8()), 1);
        closePlayer(program, main);
    }

    // A sound card, through /dev/snd, and dmix over it: only where the machine has one.
    void playsOnASoundCard()
    {
        if (QDir(QStringLiteral("/dev/snd")).entryList({"pcm*p"}, QDir::System).isEmpty())
            QSKIP("this machine has no sound card (no /dev/snd/pcm*p)");
        QSKIP("a sound card's output cannot be heard here; the null and file plug-ins are");
    }

    // The sound server's folder holds another program's socket too, so the sandbox keeps only
    // the server's socket as it was; the server starts again, with a new socket: the helper
    // cannot reach it while the server answers, and says so instead of "No sound output".
    void namesAServerItCannotReach()
    {
        const Listener beside(server->runtimeFolder() + "/pulse/other");
        QVERIFY(beside.listening());
        Program program;
        WindowId main = 0;
        {
            EnvChanges env;
            prepare(env, program, {}, {}, QString());
            if (QTest::currentTestFailed())
                return;
            main = startPlayer(program);
        }
        QVERIFY2(main, qPrintable(program.describe()));
        loadAndWait(program, main, tone);
        if (QTest::currentTestFailed())
            return;
        playAndHear(program, main, recorder, ToneHz, FirstSoundMs);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(clickAt(main, PauseButton));

        recorder.stop();
        QVERIFY2(server->start(), qPrintable(server->log()));
        {
            const ScopedEnv toServer("PULSE_SERVER", server->address().toLocal8Bit());
            QVERIFY2(recorder.start(Sink + ".monitor"), qPrintable(recorder.error()));
        }
        QVERIFY(server->listenOnTcp(tcpPort));
        loadThroughDialog(program, main, tone);
        if (QTest::currentTestFailed())
            return;
        answerErrorBox(program, main, {"answers", "cannot reach"},
                       QStringLiteral("unreachable-server"));
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(!program.output().contains("neither a sound server"),
                 qPrintable(program.describe()));
        closePlayer(program, main);
    }
};

QTEST_GUILESS_MAIN(TestSoundLayoutsE2E)
#include "test_soundlayouts_e2e.moc"
