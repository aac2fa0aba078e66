// The media helper's own code frees what it takes: the helper (built outside its sandbox, where
// LeakSanitizer can stop its threads) plays each kind of file and fails on a damaged one, then
// leaves, and its leak check at exit must find nothing. Only the sanitizer build has that
// helper; elsewhere the test is skipped.

#include "mediahost/FrameMemory.h"
#include "mediahost/Protocol.h"
#include "support/MediaFixtures.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace mediahost;

namespace {

// The helper's end of the socket pair, as the window gives it.
constexpr int kHelperSocket = 3;

// The window's side of one helper, spoken by hand so that the test waits for the helper to
// leave by itself, however long its leak check takes.
class Helper
{
public:
    Helper(const QByteArray& program, const QList<QByteArray>& environment)
    {
        int pair[2] = {-1, -1};
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
            return;
        socket_ = pair[0];
        const int theirs = ::fcntl(pair[1], F_DUPFD_CLOEXEC, kHelperSocket + 1);
        ::close(pair[1]);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, theirs, kHelperSocket);
        std::vector<char*> envp;
        for (const QByteArray& entry : environment)
            envp.push_back(const_cast<char*>(entry.constData()));
        envp.push_back(nullptr);
        char* argv[] = {const_cast<char*>(program.constData()), nullptr};
        if (::posix_spawn(&pid_, program.constData(), &actions, nullptr, argv, envp.data()) != 0)
            pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
        ::close(theirs);
    }
    ~Helper()
    {
        if (socket_ >= 0)
            ::close(socket_);
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;

    bool started() const { return pid_ > 0 && socket_ >= 0; }
    pid_t pid() const { return pid_; }

    // Sends a request and reads until its reply, showing frames and keeping notices meanwhile.
    bool ask(Message request, Message& reply, int fd = -1)
    {
        request.serial = ++serial_;
        if (!send(socket_, request, fd))
            return false;
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 30000) {
            Message message;
            if (!next(message, 30000 - int(waited.elapsed())))
                return false;
            if (message.op == Op::Reply && message.serial == request.serial) {
                reply = message;
                return true;
            }
        }
        return false;
    }

    // Reads events until a notice comes, or the time is up.
    bool awaitNotice(int ms)
    {
        QElapsedTimer waited;
        waited.start();
        const qsizetype before = notices;
        while (notices == before && waited.elapsed() < ms) {
            Message message;
            if (!next(message, ms - int(waited.elapsed())))
                return false;
        }
        return notices > before;
    }

    // Closes the window's end: the helper leaves. Its status, -1 when it did not go in time.
    int leave(int ms)
    {
        ::close(std::exchange(socket_, -1));
        QElapsedTimer waited;
        waited.start();
        int status = 0;
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (waited.elapsed() > ms)
                return -1;
            QThread::msleep(20);
        }
        pid_ = 0;
        return status;
    }

    qsizetype notices = 0;
    int frames = 0;

private:
    bool next(Message& message, int ms)
    {
        pollfd watched{socket_, POLLIN, 0};
        if (::poll(&watched, 1, std::max(ms, 1)) <= 0)
            return false;
        int fd = -1;
        if (receive(socket_, message, &fd) != Received::Message)
            return false;
        if (message.op == Op::Frame) {
            // Shown and dropped at once: the slot goes back to the helper.
            frames += !reader_
                           .frame(message.generation, message.slot, message.width, message.height,
                                  message.stride, std::exchange(fd, -1))
                           .isNull();
        } else if (message.op == Op::Notice) {
            ++notices;
        }
        if (fd >= 0)
            ::close(fd);
        return true;
    }

    int socket_ = -1;
    pid_t pid_ = 0;
    std::uint32_t serial_ = 0;
    FrameReader reader_;
};

} // namespace

class TestHelperLeaks : public QObject
{
    Q_OBJECT

private slots:
    void helperLeavesNothingBehind()
    {
#ifndef KORVANE_MEDIA_LEAKCHECK
        QSKIP("only the sanitizer build has the helper built outside its sandbox");
#else
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString logs = dir.filePath(QStringLiteral("lsan"));
        QList<QByteArray> environment;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const QByteArray text(*entry);
            if (!text.startsWith("ASAN_OPTIONS=") && !text.startsWith("LSAN_OPTIONS="))
                environment << text;
        }
        // Full stacks, so that the suppressions (frames only the libraries have) can match.
        environment << "ASAN_OPTIONS=detect_leaks=1:fast_unwind_on_malloc=0:"
                       "malloc_context_size=40:exitcode=23:log_path=" +
                           QFile::encodeName(logs)
                    << "LSAN_OPTIONS=suppressions=" KORVANE_HELPER_LSAN_SUPPRESSIONS;

        QVERIFY(!fixtures::writeSineWav(dir.filePath("tone.wav"), {{440, 800}}).isEmpty());
        QVERIFY(!fixtures::writeMidi(dir.filePath("tune.mid"), 3, 250).isEmpty());
        QVERIFY(!fixtures::writeAvi(dir.filePath("clip.avi"), 800).isEmpty());
        QFile damaged(dir.filePath("damaged.wav"));
        QVERIFY(damaged.open(QIODevice::WriteOnly));
        damaged.write(QByteArray("RIFF\x10\0\0\0WAVEfmt ", 16) + QByteArray(400, '\x5a'));
        damaged.close();

        Helper helper(KORVANE_MEDIA_LEAKCHECK, environment);
        QVERIFY(helper.started());
        Message reply;
        Message configure;
        configure.op = Op::Configure;
        configure.audioSink = "fakesink";
        configure.value = 10000;
        configure.applicationName = "korvane";
        configure.hasVideoOutput = true; // frames through the shared memory
        QVERIFY(helper.ask(configure, reply));
        for (const char* name : {"tone.wav", "tune.mid", "clip.avi", "damaged.wav"}) {
            const QString file = dir.filePath(QLatin1String(name));
            const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
            QVERIFY(fd >= 0);
            Message open;
            open.op = Op::Open;
            open.text = file;
            open.value = 1000;
            const bool asked = helper.ask(open, reply, fd);
            ::close(fd);
            QVERIFY2(asked, name);
            if (QByteArray(name) == "damaged.wav") {
                QVERIFY2(reply.failed, name);
                continue;
            }
            QVERIFY2(reply.isOpen, qPrintable(reply.text));
            Message play;
            play.op = Op::Play;
            QVERIFY(helper.ask(play, reply));
            QVERIFY2(helper.awaitNotice(10000), name); // its end
            Message close;
            close.op = Op::Close;
            QVERIFY(helper.ask(close, reply));
        }
        QVERIFY(helper.frames > 0);

        const int status = helper.leave(120000);
        QStringList reports;
        for (const QString& log : QDir(dir.path()).entryList({QStringLiteral("lsan*")})) {
            QFile file(dir.filePath(log));
            const QString text = file.open(QIODevice::ReadOnly)
                                     ? QString::fromUtf8(file.readAll().left(20000))
                                     : QString();
            if (text.contains(QLatin1String("ERROR:"))) // not the table of suppressions used
                reports << text;
        }
        QVERIFY2(reports.isEmpty(), qPrintable(reports.join(QLatin1Char('\n'))));
        QVERIFY2(status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0,
                 qPrintable(QStringLiteral("status %1").arg(status)));
#endif
    }
};

QTEST_GUILESS_MAIN(TestHelperLeaks)
#include "test_helperleaks.moc"
