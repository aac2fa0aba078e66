// What a process can still do once it has entered the media helper's sandbox, on the real
// kernel: each action runs in a fresh probe process, sandboxed, and where it is safe to do for
// real also without the sandbox, so that a refusal is shown to come from the sandbox and not
// from a missing file or a missing right.

#include "SandboxProbe.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <linux/landlock.h>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

using sandboxtest::ProbeRun;
using sandboxtest::runProbe;

namespace {

constexpr int NoControl = -1; // not tried without the sandbox

// A TCP port on the loopback address that accepts connections while the test runs.
class Listener
{
public:
    Listener(int family)
    {
        fd_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0)
            return;
        sockaddr_storage storage{};
        socklen_t size;
        if (family == AF_INET) {
            auto* address = reinterpret_cast<sockaddr_in*>(&storage);
            address->sin_family = AF_INET;
            address->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            size = sizeof(sockaddr_in);
        } else {
            auto* address = reinterpret_cast<sockaddr_in6*>(&storage);
            address->sin6_family = AF_INET6;
            address->sin6_addr = in6addr_loopback;
            size = sizeof(sockaddr_in6);
        }
        auto* address = reinterpret_cast<sockaddr*>(&storage);
        if (::bind(fd_, address, size) != 0 || ::listen(fd_, 8) != 0 ||
            ::getsockname(fd_, address, &size) != 0)
            return;
        port_ = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&storage)->sin_port
                                        : reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
    }
    ~Listener()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// A named unix socket that accepts connections, as a session bus would.
class UnixListener
{
public:
    explicit UnixListener(const QString& path)
    {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", name.constData());
        listening_ = fd_ >= 0 &&
                     ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
                     ::listen(fd_, 8) == 0;
    }
    UnixListener(const UnixListener&) = delete;
    UnixListener& operator=(const UnixListener&) = delete;
    ~UnixListener()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool listening() const { return listening_; }

private:
    int fd_ = -1;
    bool listening_ = false;
};

bool writeFile(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

QString gstPluginFile()
{
    return QStringLiteral(KORVANE_GST_PLUGIN_DIR "/libgstcoreelements.so");
}

} // namespace

class SandboxTest : public QObject
{
    Q_OBJECT

    bool kernelLandlock = false;
    bool kernelSeccomp = false;
    bool systemMounts = false; // private namespaces and mounts are given here
    Listener tcp{AF_INET};
    Listener tcp6{AF_INET6};
    // A user's files as the media helper would find them: a home with notes and the sound
    // client's configuration, a file and a listening unix socket in /tmp. Made afresh for each
    // case.
    std::unique_ptr<QTemporaryDir> root;
    std::unique_ptr<QTemporaryDir> homeDir;
    std::unique_ptr<UnixListener> otherSocket;
    QString home;

    QString expand(QString text) const
    {
        text.replace(QLatin1String("{home}"), home);
        text.replace(QLatin1String("{tmp}"), root->path());
        text.replace(QLatin1String("{plugin}"), gstPluginFile());
        text.replace(QLatin1String("{port}"), QString::number(tcp.port()));
        text.replace(QLatin1String("{port6}"), QString::number(tcp6.port()));
        return text;
    }

    QProcessEnvironment probeEnvironment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home);
        env.remove(QStringLiteral("XDG_CONFIG_HOME"));
        env.remove(QStringLiteral("PULSE_COOKIE"));
        return env;
    }

private slots:
    void initTestCase()
    {
        kernelLandlock =
            ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION) > 0;
        QFile status(QStringLiteral("/proc/self/status"));
        QVERIFY(status.open(QIODevice::ReadOnly));
        kernelSeccomp = status.readAll().contains("\nSeccomp:");
        QVERIFY2(QFile::exists(gstPluginFile()), qPrintable(gstPluginFile()));
        const ProbeRun run = runProbe({QStringLiteral("status")});
        QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.describe()));
        systemMounts = run.out.contains(QLatin1String("mounts 1"));
        if (!systemMounts)
            qInfo("no private namespaces here: %s", qPrintable(run.err.trimmed()));
    }

    void init()
    {
        // /tmp itself, not $TMPDIR: the sandbox must keep the helper out of /tmp.
        root = std::make_unique<QTemporaryDir>(QStringLiteral("/tmp/korvane-sandbox-XXXXXX"));
        QVERIFY(root->isValid());
        // The home is not in /tmp, which the sandbox empties: a real one is not there either,
        // and the build tree (the working folder) may well be.
        const QString base = QFileInfo(QStringLiteral("/var/tmp")).isWritable()
                                 ? QStringLiteral("/var/tmp")
                                 : QDir::currentPath();
        homeDir = std::make_unique<QTemporaryDir>(base + "/korvane-sandbox-home-XXXXXX");
        QVERIFY(homeDir->isValid());
        home = homeDir->path();
        QVERIFY(writeFile(home + "/notes.txt", "private notes"));
        QVERIFY(writeFile(home + "/.config/pulse/cookie", QByteArray(256, 'c')));
        QVERIFY(writeFile(home + "/.config/other/settings.ini", "[a]\nb=1\n"));
        QVERIFY(writeFile(root->filePath(QStringLiteral("outside.txt")), "outside"));
        otherSocket = std::make_unique<UnixListener>(root->filePath(QStringLiteral("other.sock")));
        QVERIFY(otherSocket->listening());
    }

    // Every part is in place wherever the system has it; where one is missing the others
    // still are, the missing one is said, and it is no error.
    void entersWhatTheKernelOffers_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<bool>("landlock");
        QTest::addColumn<bool>("seccomp");
        QTest::addColumn<bool>("mounts");
        QTest::newRow("this kernel")
            << QStringList() << kernelLandlock << kernelSeccomp << systemMounts;
        QTest::newRow("Landlock ABI 2, as on Debian 12")
            << QStringList{"--landlock-abi", "2"} << kernelLandlock << kernelSeccomp
            << systemMounts;
        QTest::newRow("no Landlock")
            << QStringList{"--landlock-abi", "0"} << false << kernelSeccomp << systemMounts;
        QTest::newRow("no seccomp")
            << QStringList{"--no-seccomp"} << kernelLandlock << false << systemMounts;
        QTest::newRow("no namespaces")
            << QStringList{"--no-mounts"} << kernelLandlock << kernelSeccomp << false;
    }

    void entersWhatTheKernelOffers()
    {
        QFETCH(QStringList, options);
        QFETCH(bool, landlock);
        QFETCH(bool, seccomp);
        QFETCH(bool, mounts);
        const ProbeRun run = runProbe(options << QStringLiteral("status"), probeEnvironment());
        QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.describe()));
        const auto match =
            QRegularExpression(
                QStringLiteral("landlock (\\d) abi (\\d+) seccomp (\\d) mounts (\\d)"))
                .match(run.out);
        QVERIFY2(match.hasMatch(), qPrintable(run.describe()));
        QCOMPARE(match.captured(1) == QLatin1String("1"), landlock);
        QCOMPARE(match.captured(3) == QLatin1String("1"), seccomp);
        QCOMPARE(match.captured(4) == QLatin1String("1"), mounts);
        // What is missing is said, and only then.
        QCOMPARE(run.err.contains(QLatin1String("Landlock")), !landlock);
        QCOMPARE(run.err.contains(QLatin1String("seccomp")), !seccomp);
        QCOMPARE(run.err.contains(QLatin1String("namespaces")), !mounts);
        qInfo("Landlock ABI %s", qPrintable(match.captured(2)));
    }

    // Landlock binds only the thread that enters it; a second thread already running would
    // stay free, so that is an error, not a quieter sandbox.
    void refusesToEnterWithOtherThreadsRunning()
    {
        if (!kernelLandlock)
            QSKIP("this kernel has no Landlock");
        const ProbeRun run = runProbe({QStringLiteral("threaded-enter")}, probeEnvironment());
        QVERIFY2(run.finished && run.exitCode == 101, qPrintable(run.describe()));
        QVERIFY2(run.err.contains(QLatin1String("threads")), qPrintable(run.describe()));
    }

    void confines_data()
    {
        QTest::addColumn<QStringList>("options"); // how much of the kernel the probe uses
        QTest::addColumn<QString>("layer");       // what must be there for the case to hold
        QTest::addColumn<QStringList>("action");
        QTest::addColumn<int>("sandboxed"); // errno, 0 for "works"
        QTest::addColumn<int>("control");   // errno without the sandbox, or NoControl

        const QString L = QStringLiteral("landlock"), S = QStringLiteral("seccomp"),
                      M = QStringLiteral("mounts");
        // This kernel, and what it does as an older one: Debian 12's has Landlock ABI 2 (no
        // truncation, TCP or scoping rules), the first had ABI 1; or without either part.
        struct Kernel
        {
            const char* name;
            QStringList options;
        };
        const Kernel kernels[] = {
            {"newest", {}},
            {"abi 2", {"--landlock-abi", "2"}},
            {"abi 1", {"--landlock-abi", "1"}},
            {"no landlock", {"--landlock-abi", "0"}},
            {"no seccomp", {"--no-seccomp"}},
            {"no namespaces", {"--no-mounts"}},
        };
        for (const Kernel& kernel : kernels) {
            auto row = [&](const char* name, const QString& layer, const QStringList& action,
                           int sandboxed, int control) {
                // A part the probe leaves out has nothing to show.
                if ((layer == L && kernel.options.contains("0")) ||
                    (layer == S && kernel.options.contains("--no-seccomp")) ||
                    (layer == M && kernel.options.contains("--no-mounts")))
                    return;
                QTest::addRow("%s: %s", kernel.name, name)
                    << kernel.options << layer << action << sandboxed << control;
            };

            // The user's files and /tmp are out of reach; the sound client's configuration and
            // what GStreamer loads are not.
            row("read a file in home", L, {"read", "{home}/notes.txt"}, EACCES, 0);
            row("list home", L, {"list", "{home}"}, EACCES, 0);
            row("read another config folder", L, {"read", "{home}/.config/other/settings.ini"},
                EACCES, 0);
            row("read a file in /tmp", L, {"read", "{tmp}/outside.txt"}, EACCES, 0);
            row("read /etc/shadow", L, {"read", "/etc/shadow"}, EACCES, NoControl);
            row("read the pulse cookie", L, {"read", "{home}/.config/pulse/cookie"}, 0, 0);
            row("read a GStreamer plug-in", L, {"read", "{plugin}"}, 0, 0);
            row("read the General MIDI sound font", L,
                {"read", "/usr/share/sounds/sf2/FluidR3_GM.sf2"}, 0, 0);
            row("read the loader cache", L, {"read", "/etc/ld.so.cache"}, 0, 0);
            row("read its own maps", L, {"read", "/proc/self/maps"}, 0, 0);

            // Nothing is writable, not even what is readable.
            row("create a file in home", L, {"create", "{home}/new.txt"}, EACCES, 0);
            row("create a file in /tmp", L, {"create", "{tmp}/new.txt"}, EACCES, 0);
            row("create a file in /dev/shm", L, {"create", "/dev/shm/korvane-sandbox-probe"},
                EACCES, NoControl);
            row("write a file in /tmp", L, {"write", "{tmp}/outside.txt"}, EACCES, 0);
            row("write the pulse cookie", L, {"write", "{home}/.config/pulse/cookie"}, EACCES, 0);
            row("write a GStreamer plug-in", L, {"write", "{plugin}"}, EACCES, NoControl);
            row("make a folder in home", L, {"mkdir", "{home}/folder"}, EACCES, 0);
            row("remove a file in /tmp", L, {"unlink", "{tmp}/outside.txt"}, EACCES, 0);
            // Landlock before ABI 3 (Debian 12's kernel) does not see truncation; the filter does.
            row("truncate a file by name", S, {"truncate", "{tmp}/outside.txt"}, EPERM, 0);
            row("truncate a file on open", S, {"trunc-open", "{tmp}/outside.txt"}, EPERM, 0);

            // No network, whichever way; unix sockets stay for the sound server.
            row("connect to 127.0.0.1", S, {"tcp", "127.0.0.1", "{port}"}, EACCES, 0);
            row("connect to ::1", S, {"tcp6", "::1", "{port6}"}, EACCES, NoControl);
            row("open a UDP socket", S, {"udp"}, EACCES, 0);
            row("open a netlink socket", S, {"netlink"}, EACCES, 0);
            row("open an AF_INET socket pair", S, {"inet-pair"}, EACCES, NoControl);

            // Named unix sockets but the sound server's are out of sight (Landlock has no rule for
            // connecting to one), abstract ones too, as a session bus or an X server would be.
            row("connect to another socket in /tmp", M, {"unix", "{tmp}/other.sock"}, ENOENT, 0);
            // The sound server's folder stays in sight, for a server that starts (again) later.
            row("connect to a sound server that starts later", QString(),
                {"unix-later", "{tmp}/late/runtime/native"}, 0, 0);

            // What was handed over stays usable, and the helper can still run threads and forks.
            row("read a descriptor opened before", QString(), {"preopened", "{tmp}/outside.txt"}, 0,
                0);
            row("read a descriptor received after", QString(), {"received", "{tmp}/outside.txt"}, 0,
                0);
            row("start a thread", QString(), {"thread"}, 0, 0);
            row("fork", QString(), {"fork"}, 0, 0);
            row("ask for the personality", QString(), {"personality-query"}, 0, 0);

            // The ways out.
            row("exec a program", S, {"exec"}, EPERM, 0);
            row("ptrace", S, {"ptrace"}, EPERM, 0);
            row("read its own memory by process_vm_readv", S, {"process_vm_readv"}, EPERM, 0);
            row("mount", S, {"mount"}, EPERM, NoControl);
            row("keyctl", S, {"keyctl"}, EPERM, NoControl);
            row("bpf", S, {"bpf"}, EPERM, NoControl);
            row("perf_event_open", S, {"perf_event_open"}, EPERM, NoControl);
            row("io_uring_setup", S, {"io_uring_setup"}, EPERM, NoControl);
            row("unshare a user namespace", S, {"userns"}, EPERM, NoControl);
            row("clone into a user namespace", S, {"clone-userns"}, EPERM, NoControl);
            // Not tried outside: a container's own filter may refuse it too.
            row("change the personality", S, {"personality"}, EPERM, NoControl);
            row("type into the terminal", S, {"tiocsti"}, EPERM, ENOTTY);
            row("signal the parent", S, {"signal-parent"}, EPERM, 0);
            row("signal itself", QString(), {"signal-self"}, 0, 0);
        }
    }

    void confines()
    {
        QFETCH(QStringList, options);
        QFETCH(QString, layer);
        QFETCH(QStringList, action);
        QFETCH(int, sandboxed);
        QFETCH(int, control);
        if (layer == QLatin1String("landlock") && !kernelLandlock)
            QSKIP("this kernel has no Landlock");
        if (layer == QLatin1String("seccomp") && !kernelSeccomp)
            QSKIP("this kernel has no seccomp");
        if (layer == QLatin1String("mounts") && !systemMounts)
            QSKIP("this system gives no private namespaces");
        for (QString& word : action)
            word = expand(word);
        if (action.contains(QLatin1String("0")) && action.first().startsWith(QLatin1String("tcp")))
            QSKIP("no loopback address of this family here");

        // With /tmp, /var/tmp and home emptied, what was there is not found before it could be
        // refused.
        // Home is emptied but for the sound client's configuration: what is made right in it
        // is still refused.
        const bool emptied = systemMounts && !options.contains(QLatin1String("--no-mounts"));
        const QString path = action.size() > 1 ? action[1] : QString();
        const bool madeInHome =
            QFileInfo(path).path() == home &&
            (action[0] == QLatin1String("create") || action[0] == QLatin1String("mkdir"));
        if (layer == QLatin1String("landlock") && emptied &&
            (path.startsWith(QLatin1String("/tmp/")) ||
             (path.startsWith(home + "/") && !madeInHome)) &&
            !path.contains(QLatin1String("/.config/pulse")))
            sandboxed = ENOENT;
        const ProbeRun inside = runProbe(options + action, probeEnvironment());
        QVERIFY2(inside.finished && inside.exitCode == 0, qPrintable(inside.describe()));
        QVERIFY2(inside.result() == sandboxed,
                 qPrintable(QStringLiteral("sandboxed: %1 (%2) instead of %3 (%4)")
                                .arg(inside.result())
                                .arg(QString::fromLocal8Bit(std::strerror(inside.result())))
                                .arg(sandboxed)
                                .arg(QString::fromLocal8Bit(std::strerror(sandboxed)))));
        if (control == NoControl)
            return;
        const ProbeRun outside =
            runProbe(QStringList{QStringLiteral("--no-sandbox")} + action, probeEnvironment());
        QVERIFY2(outside.finished && outside.exitCode == 0, qPrintable(outside.describe()));
        QVERIFY2(outside.result() == control,
                 qPrintable(QStringLiteral("without the sandbox: %1 (%2) instead of %3")
                                .arg(outside.result())
                                .arg(QString::fromLocal8Bit(std::strerror(outside.result())))
                                .arg(control)));
    }

    // A session's layout: the runtime folder holds the session bus beside the sound server's
    // folder, home holds an agent's socket and the user's files. Code run inside the sandboxed
    // process that plays a file (the tests' intruder plug-in, loaded by GStreamer as it finds
    // out what the file is) reaches the sound server's socket and nothing else, on this kernel
    // and as older ones would have it; without private namespaces (said on standard error) the
    // named sockets stay reachable, the files do not.
    void intruderReachesOnlyTheSoundServer_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QStringList>("reachable");
        const QStringList server{"server"};
        QTest::newRow("newest") << QStringList() << server;
        QTest::newRow("Landlock ABI 2, as on Debian 12")
            << QStringList{"--landlock-abi", "2"} << server;
        QTest::newRow("Landlock ABI 1") << QStringList{"--landlock-abi", "1"} << server;
        QTest::newRow("no Landlock") << QStringList{"--landlock-abi", "0"} << server;
        QTest::newRow("no seccomp") << QStringList{"--no-seccomp"} << server;
        QTest::newRow("no namespaces")
            << QStringList{"--no-mounts"} << QStringList{"server", "bus", "agent"};
    }

    void intruderReachesOnlyTheSoundServer()
    {
        QFETCH(QStringList, options);
        QFETCH(QStringList, reachable);
        if (!kernelLandlock || !kernelSeccomp)
            QSKIP("this kernel lacks Landlock or seccomp");
        if (!systemMounts && !options.contains(QLatin1String("--no-mounts")))
            QSKIP("this system gives no private namespaces");
        const QString runtime = root->filePath(QStringLiteral("runtime"));
        QVERIFY(QDir().mkpath(runtime + "/pulse"));
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                           QFileDevice::ExeOwner);
        QFile::setPermissions(runtime + "/pulse", QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                      QFileDevice::ExeOwner);
        const UnixListener bus(runtime + "/bus");
        const UnixListener server(runtime + "/pulse/native");
        QVERIFY(QDir().mkpath(home + "/.gnupg"));
        const UnixListener agent(home + "/.gnupg/S.gpg-agent");
        QVERIFY(bus.listening() && server.listening() && agent.listening());
        QVERIFY(writeFile(root->filePath(QStringLiteral("tone.wav")),
                          QByteArray::fromHex("52494646") + QByteArray(40, '\0')));
        QProcessEnvironment env = probeEnvironment();
        env.remove(QStringLiteral("PULSE_SERVER"));
        env.remove(QStringLiteral("PULSE_RUNTIME_PATH"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        env.insert(QStringLiteral("GST_PLUGIN_PATH"), QStringLiteral(KORVANE_INTRUDER_DIR));
        env.insert(QStringLiteral("KORVANE_INTRUDER"),
                   QStringLiteral("bus=connect:%1/bus;server=connect:%1/pulse/native;"
                                  "agent=connect:%2/.gnupg/S.gpg-agent;notes=read:%2/notes.txt;"
                                  "cookie=read:%2/.config/pulse/cookie;other=connect:%3")
                       .arg(runtime, home, root->filePath(QStringLiteral("other.sock"))));
        const ProbeRun run =
            runProbe(options + QStringList{"play", "sink=fakesink",
                                           root->filePath(QStringLiteral("tone.wav"))},
                     env);
        QVERIFY2(run.finished, qPrintable(run.describe()));
        // The sound client's cookie is read, as the server asks for it.
        reachable << QStringLiteral("cookie");
        if (options.contains(QLatin1String("--no-mounts")))
            reachable << QStringLiteral("other");
        for (const char* name : {"bus", "server", "agent", "notes", "cookie", "other"}) {
            const auto match =
                QRegularExpression(QStringLiteral("korvane-intruder: %1 (\\d+)").arg(name))
                    .match(run.err);
            QVERIFY2(match.hasMatch(), qPrintable(run.describe()));
            const int result = match.captured(1).toInt();
            QVERIFY2((result == 0) == reachable.contains(QString::fromLatin1(name)),
                     qPrintable(QStringLiteral("%1: %2 (%3)")
                                    .arg(QString::fromLatin1(name))
                                    .arg(result)
                                    .arg(QString::fromLocal8Bit(std::strerror(result)))));
        }
    }

    // A server named where nothing is yet gets its folder made only in the user's own folders
    // (as the "starts later" case shows); in the system's, nothing is made, also as root.
    void makesNothingInSystemFolders()
    {
        const QString missing =
            QStringLiteral("/run/korvane-sandbox-%1").arg(QCoreApplication::applicationPid());
        QVERIFY(!QFileInfo::exists(missing));
        QProcessEnvironment env = probeEnvironment();
        env.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:") + missing + "/native");
        const ProbeRun run = runProbe({QStringLiteral("status")}, env);
        QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.describe()));
        const bool made = QFileInfo::exists(missing);
        QDir().rmdir(missing);
        QVERIFY2(!made, qPrintable(missing + " was made on the host"));
    }

    // The sound server's sockets connect from inside: Landlock leaves named unix sockets alone
    // (up to ABI 7 it has no rule for connecting to one).
    void reachesTheSoundServer_data()
    {
        QTest::addColumn<QString>("socket");
        // Where the session's clients find the server: the default socket in the runtime
        // folder, unless a server is named.
        const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        QString pulse = qEnvironmentVariable("PULSE_SERVER");
        if (pulse.startsWith(QLatin1String("unix:")))
            pulse = pulse.mid(5);
        else if (pulse.isEmpty() && !runtime.isEmpty())
            pulse = runtime + QStringLiteral("/pulse/native");
        if (qEnvironmentVariableIsEmpty("KORVANE_TEST_SINK"))
            QTest::newRow("none") << QString();
        else
            QTest::newRow("pulse") << pulse;
        if (qEnvironmentVariable("KORVANE_SOUND_SERVER") == QLatin1String("pipewire"))
            QTest::newRow("pipewire-0") << runtime + QStringLiteral("/pipewire-0");
    }

    void reachesTheSoundServer()
    {
        QFETCH(QString, socket);
        if (socket.isEmpty())
            QSKIP("needs the test desktop's sound server (scripts/with-desktop.sh)");
        const ProbeRun run = runProbe({QStringLiteral("unix"), socket}, probeEnvironment());
        QVERIFY2(run.finished && run.exitCode == 0 && run.result() == 0,
                 qPrintable(run.describe()));
    }
};

QTEST_GUILESS_MAIN(SandboxTest)
#include "test_sandbox.moc"
