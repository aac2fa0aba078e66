// Plays mutants of media files the suite makes through the media device, and tells what each
// run came to: played, a clean error for the user, or a fault of the program itself.
//
//   fuzz_media [--seed S] [--runs N | --minutes M] [--work DIR] [--timeout-ms T] [--keep-inputs]
//   fuzz_media --replay FILE...
//
// The first runs play the seeds as they are, then come mutants; the same seed gives the same
// inputs. --keep-inputs leaves every input in WORK/inputs and a line for each outcome in
// WORK/outcomes.tsv, to set two devices or builds side by side on the same inputs. The device
// runs out of the driver's reach (see makeDevice below), so that a
// decoder that hangs or crashes is an outcome, not the end of the run. A fault of the program
// leaves its input in WORK/faults and makes the exit status 1.

#include "Mutator.h"
#include "Reports.h"
#include "Seeds.h"
#include "device/GstMediaDevice.h"
#include "device/KeptSynth.h"
#include "device/MediaDevice.h"
#ifdef KORVANE_FUZZ_REMOTE
#include "mediahost/RemoteMediaDevice.h"
#endif

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <execinfo.h>
#include <fcntl.h>
#include <map>
#include <memory>
#include <optional>
#include <poll.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <sys/wait.h>
#include <unistd.h>

using namespace mediafuzz;

namespace {

struct Options
{
    std::uint64_t seed = 1;
    int runs = 200;
    double minutes = 0; // when set, runs for this long instead of a count
    QString work;
    int timeoutMs = 4000;
    QStringList replay;
    bool keepInputs = false;
};

// The device under test: the one place that says what runs the media and how far it is kept
// from the driver.

#ifdef KORVANE_FUZZ_REMOTE
// The window's side of the helper process: it must turn a helper that hangs or dies into an
// EMCIDeviceError, so one process (a stand-in for the window) takes every input, and a worker
// that dies or stops answering is a fault of the program.
constexpr bool kDeviceIsolated = true;
constexpr const char* kDeviceName =
    "RemoteMediaDevice (the helper process), one driver for all inputs";

std::unique_ptr<MediaDevice> makeDevice(const GstDeviceOptions& device)
{
    return std::make_unique<RemoteMediaDevice>(
        RemoteDeviceOptions{device, QStringLiteral(KORVANE_MEDIA_HELPER)});
}
#else
// The device in the driver's process: a worker process per input, killed when it outlives the
// device's time limit, keeps the run going past GStreamer's own hangs and crashes.
constexpr bool kDeviceIsolated = false;
constexpr const char* kDeviceName = "GstMediaDevice in a child process per input";

std::unique_ptr<MediaDevice> makeDevice(const GstDeviceOptions& device)
{
    // With the MIDI decoder the helper offers.
    GstMediaDevice::prepare().join();
    keptsynth::install();
    return std::make_unique<GstMediaDevice>(device);
}
#endif

// How long a step may go without a word from the worker: the device's own limit, the playing
// the script asks for, and room for a busy machine.
int stepLimitMs(const Options& options)
{
    return options.timeoutMs + 800 + (kDeviceIsolated ? 5000 : 2000);
}

// The worker runs inputs through one device and says how each went, a line at a time.

struct Wire
{
    int fd;
    void say(const QString& line) const
    {
        const QByteArray bytes = (line + QLatin1Char('\n')).toUtf8();
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t n = write(fd, bytes.constData() + done, std::size_t(bytes.size() - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                _exit(3);
            done += n;
        }
    }
};

void pump(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

QString oneLine(QString text)
{
    return text.replace(QLatin1Char('\n'), QLatin1Char(' '))
        .replace(QLatin1Char('\t'), QLatin1Char(' '));
}

bool deviceGaveUp(const QString& message)
{
    return message.contains(QStringLiteral("stopped responding")) ||
           message.contains(QStringLiteral("crashed"));
}

struct Exercise
{
    MediaDevice& device;
    const Wire& wire;
    QString probe; // a file that plays, to show the device recovers after it gave up

    // Each command the way the window makes it. Returns the message of an EMCIDeviceError,
    // or nothing.
    template <typename Command> std::optional<QString> step(const char* name, Command command)
    {
        wire.say(QStringLiteral("step %1").arg(QLatin1String(name)));
        try {
            command();
        } catch (const EMCIDeviceError& error) {
            return error.message();
        }
        return std::nullopt;
    }

    // "result CLASS<TAB>DETAIL"
    QString run(const QString& path)
    {
        const QString name = QFileInfo(path).fileName();
        auto judged = [&](const QString& message, const char* when) {
            if (message.trimmed().isEmpty())
                return QStringLiteral("fault-message\tan empty message while %1")
                    .arg(QLatin1String(when));
            if (!message.contains(name))
                return QStringLiteral("fault-message\tthe message does not name the file: %1")
                    .arg(oneLine(message));
            return QString();
        };
        int failures = 0;
        QObject guard;
        QObject::connect(&device, &MediaDevice::notify, &guard, [&](MediaNotice notice) {
            if (notice == MediaNotice::Failure)
                ++failures;
        });

        if (auto message = step("open", [&] { device.open(path); })) {
            if (QString bad = judged(*message, "opening"); !bad.isEmpty())
                return bad;
            if (device.isOpen())
                return QStringLiteral("fault-state\tthe open failed but left the file open");
            if (deviceGaveUp(*message)) {
                if (QString recovery = recover(); !recovery.isEmpty())
                    return recovery;
                return QStringLiteral("gave-up\t%1").arg(oneLine(*message));
            }
            return QStringLiteral("error\t%1").arg(oneLine(*message));
        }
        if (!device.isOpen())
            return QStringLiteral("fault-state\tthe open succeeded with nothing open");

        const bool playable = device.canPlay();
        std::int32_t length = 0;
        std::optional<QString> message;
        const char* when = "playing";
        auto later = [&](const char* what, auto command) {
            if (!message) {
                when = what;
                message = step(what, command);
            }
        };
        later("length", [&] { length = device.length(); });
        if (playable) {
            later("play", [&] {
                device.play();
                pump(150);
            });
            later("seek", [&] { device.seek(length / 2); });
            later("play", [&] {
                device.play();
                pump(60);
            });
            later("pause", [&] {
                device.pause();
                (void)device.position();
            });
            later("resume", [&] {
                device.resume();
                pump(40);
            });
            later("seek", [&] { device.seek(std::max(length - 50, 0)); });
            later("rewind", [&] {
                device.rewind();
                (void)device.mode();
            });
        }
        later("close", [&] { device.close(); });
        if (message) {
            if (QString bad = judged(*message, when); !bad.isEmpty())
                return bad;
            device.close();
            if (deviceGaveUp(*message)) {
                if (QString recovery = recover(); !recovery.isEmpty())
                    return recovery;
                return QStringLiteral("gave-up\t%1 (while %2)")
                    .arg(oneLine(*message), QLatin1String(when));
            }
            return QStringLiteral("error-later\t%1 (while %2)")
                .arg(oneLine(*message), QLatin1String(when));
        }
        if (device.isOpen())
            return QStringLiteral("fault-state\tstill open after close");
        if (!playable)
            return QStringLiteral("opened\tnothing to play");
        if (failures > 0)
            return QStringLiteral("played-failed\ta failure notice while playing");
        return QStringLiteral("played\t%1 ms").arg(length);
    }

    // After the device gave up on a file, the next one must open and play.
    QString recover()
    {
        if (probe.isEmpty())
            return {};
        std::optional<QString> message = step("recover", [&] {
            device.open(probe);
            device.play();
            pump(100);
            device.close();
        });
        if (message)
            return QStringLiteral(
                       "fault-recovery\tthe next file did not open after the device gave up: %1")
                .arg(oneLine(*message));
        return {};
    }
};

#ifndef __SANITIZE_ADDRESS__
// Under AddressSanitizer its own handler reports the crash.
void crashHandler(int signal)
{
    // Only what is safe in a signal handler: the frames go to standard error for the driver.
    char line[32];
    const int n = snprintf(line, sizeof line, "fatal signal %d\n", signal);
    if (write(STDERR_FILENO, line, std::size_t(n)) < 0) {
    }
    // The first two frames are this handler and the kernel's return into it.
    void* frames[64];
    const int count = backtrace(frames, 64);
    if (count > 2)
        backtrace_symbols_fd(frames + 2, count - 2, STDERR_FILENO);
    std::signal(signal, SIG_DFL);
    raise(signal);
}
#endif

[[noreturn]] void runWorker(int in, int out, const Options& options, const QString& probe)
{
#ifdef __linux__
    // The driver's debugger is no ancestor of this process: let it look at a hang.
    prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
#endif
#ifndef __SANITIZE_ADDRESS__
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
        std::signal(sig, crashHandler);
#endif
    static int argc = 1;
    static char name[] = "fuzz_media";
    static char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    const Wire wire{out};
    try {
        GstDeviceOptions device;
        device.audioSink = "fakesink";
        device.videoSink = "fakesink";
        device.timeoutMs = options.timeoutMs;
        std::unique_ptr<MediaDevice> dut = makeDevice(device);
        Exercise exercise{*dut, wire, kDeviceIsolated ? probe : QString()};
        QFile input;
        if (!input.open(in, QIODevice::ReadOnly))
            _exit(4);
        for (;;) {
            const QByteArray line = input.readLine().trimmed();
            if (line.isEmpty())
                break;
            QString result;
            try {
                result = exercise.run(QString::fromUtf8(line));
            } catch (const std::exception& error) {
                result = QStringLiteral("fault-exception\t%1")
                             .arg(oneLine(QString::fromUtf8(error.what())));
            } catch (...) {
                result = QStringLiteral("fault-exception\tnot a std::exception");
            }
            wire.say(QStringLiteral("result %1").arg(result));
        }
    } catch (const std::exception& error) {
        wire.say(QStringLiteral("result fault-exception\tmaking the device: %1")
                     .arg(QString::fromUtf8(error.what())));
    }
    // The device was closed; what is left to tear down is not under test.
    _exit(0);
}

// The driver's side of a worker process, fed one path at a time.

class Worker
{
public:
    Worker(const Options& options, QString probe, QString stderrLog)
        : options_(options), probe_(std::move(probe)), stderrLog_(std::move(stderrLog))
    {
    }
    ~Worker() { stop(); }

    struct Reply
    {
        enum
        {
            Result,
            Died,
            Hung
        } how;
        QString result; // for Result: "CLASS\tDETAIL"
        QString lastStep;
        int status = 0; // for Died: waitpid's status
    };

    Reply run(const QString& path)
    {
        if (pid_ <= 0)
            start();
        const QByteArray line = path.toUtf8() + '\n';
        if (write(toWorker_, line.constData(), std::size_t(line.size())) != line.size()) {
            Reply reply{Reply::Died, {}, QStringLiteral("(before open)")};
            reply.status = reap();
            return reply;
        }
        QString lastStep = QStringLiteral("(before open)");
        QElapsedTimer quiet;
        quiet.start();
        for (;;) {
            while (pending_.contains('\n')) {
                const qsizetype end = pending_.indexOf('\n');
                const QString got = QString::fromUtf8(pending_.left(end));
                pending_.remove(0, end + 1);
                if (got.startsWith(QStringLiteral("step "))) {
                    lastStep = got.mid(5);
                    quiet.restart();
                } else if (got.startsWith(QStringLiteral("result "))) {
                    return {Reply::Result, got.mid(7), lastStep};
                }
            }
            const int left = stepLimitMs(options_) - int(quiet.elapsed());
            if (left <= 0) {
                captureStacks();
                kill(pid_, SIGKILL);
                reap();
                return {Reply::Hung, {}, lastStep};
            }
            pollfd poll_{fromWorker_, POLLIN, 0};
            const int ready = poll(&poll_, 1, left);
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0)
                continue;
            char buffer[4096];
            const ssize_t n = read(fromWorker_, buffer, sizeof buffer);
            if (n > 0) {
                pending_.append(buffer, n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            Reply reply{Reply::Died, {}, lastStep};
            reply.status = reap();
            return reply;
        }
    }

    // Ends the worker after its input is done: the next run gets a new one.
    void stop()
    {
        if (pid_ <= 0)
            return;
        close(toWorker_);
        toWorker_ = -1;
        // It exits at the end of its input; one that does not is killed.
        for (int i = 0; i < 200; ++i) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = 0;
                break;
            }
            usleep(10000);
        }
        if (pid_ > 0)
            reap(true);
        closeFrom();
    }

private:
    void start()
    {
        int down[2];
        int up[2];
        if (pipe2(down, O_CLOEXEC) != 0 || pipe2(up, O_CLOEXEC) != 0) {
            perror("fuzz_media: pipe");
            std::exit(2);
        }
        const int log = open(QFile::encodeName(stderrLog_).constData(),
                             O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        pid_ = fork();
        if (pid_ < 0) {
            perror("fuzz_media: fork");
            std::exit(2);
        }
        if (pid_ == 0) {
            if (log >= 0) {
                dup2(log, STDERR_FILENO);
                dup2(log, STDOUT_FILENO);
            }
            close(down[1]);
            close(up[0]);
            runWorker(down[0], up[1], options_, probe_);
        }
        if (log >= 0)
            close(log);
        close(down[0]);
        close(up[1]);
        toWorker_ = down[1];
        fromWorker_ = up[0];
        pending_.clear();
    }

    // Where each of the worker's threads waits, into its log, for the judgement of the hang.
    void captureStacks()
    {
        QFile log(stderrLog_);
        if (log.open(QIODevice::Append)) {
            log.write("\nfuzz_media: no answer; the worker's threads:\n");
            // Frames of the driver's own code are told by their addresses: inlined code names
            // the headers it came from, not this program.
            const QString proc = QStringLiteral("/proc/%1/").arg(pid_);
            const QString exe = QFile::symLinkTarget(proc + QStringLiteral("exe"));
            QFile maps(proc + QStringLiteral("maps"));
            if (maps.open(QIODevice::ReadOnly))
                for (const QByteArray& line : maps.readAll().split('\n'))
                    if (!exe.isEmpty() && line.endsWith(QFile::encodeName(exe)))
                        log.write("own code: " + line.left(line.indexOf(' ')) + '\n');
        }
        log.close();
        runTool({QStringLiteral("gdb"), QStringLiteral("-p"), QString::number(pid_),
                 QStringLiteral("-batch"), QStringLiteral("-nx"), QStringLiteral("-ex"),
                 QStringLiteral("set pagination off"), QStringLiteral("-ex"),
                 QStringLiteral("thread apply all bt 40")},
                20000, stderrLog_);
    }

    int reap(bool killFirst = false)
    {
        int status = 0;
        if (killFirst)
            kill(pid_, SIGKILL);
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = 0;
        if (toWorker_ >= 0)
            close(toWorker_);
        toWorker_ = -1;
        closeFrom();
        return status;
    }

    void closeFrom()
    {
        if (fromWorker_ >= 0)
            close(fromWorker_);
        fromWorker_ = -1;
    }

    const Options& options_;
    QString probe_;
    QString stderrLog_;
    pid_t pid_ = 0;
    int toWorker_ = -1;
    int fromWorker_ = -1;
    QByteArray pending_;
};

struct Outcome
{
    QString kind;   // a class for the tally
    QString detail; // what the user read, or what went wrong
    bool fault = false;
    bool foreign = false; // a fault found in someone else's code, contained
    QString report;       // a crash report, when there was one
};

QString readFrom(const QString& path, qint64 from)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(from))
        return {};
    return QString::fromUtf8(file.read(4 << 20));
}

Outcome judge(const Worker::Reply& reply, const QString& stderrText, const QStringList& ownCode)
{
    const CrashReport crash = readCrashReport(stderrText, ownCode);
    Outcome outcome;
    if (crash.found)
        outcome.report = crash.text;
    if (crash.found && crash.inOwnCode)
        return {QStringLiteral("FAULT: %1 in own code").arg(crash.kind), crash.frame, true, false,
                crash.text};

    switch (reply.how) {
    case Worker::Reply::Result: {
        const QString kind = reply.result.section(QLatin1Char('\t'), 0, 0);
        const QString detail = reply.result.section(QLatin1Char('\t'), 1);
        if (kind.startsWith(QStringLiteral("fault-")))
            return {QStringLiteral("FAULT: %1").arg(kind.mid(6)), detail, true, false,
                    outcome.report};
        outcome.kind = kind;
        outcome.detail = detail;
        // The helper's hang or crash, or its own report: a fault of the media libraries the
        // helper was there to contain.
        outcome.foreign = crash.found || kind == QStringLiteral("gave-up");
        if (crash.found)
            outcome.kind += QStringLiteral(" (helper: %1)").arg(crash.kind);
        return outcome;
    }
    case Worker::Reply::Hung: {
        const CrashReport hang = readHangReport(stderrText, ownCode);
        if (hang.found && hang.inOwnCode)
            return {QStringLiteral("FAULT: hang in own code"),
                    QStringLiteral("no return from %1; the main thread waits in %2")
                        .arg(reply.lastStep, hang.frame),
                    true, false, hang.text};
        if (kDeviceIsolated)
            return {QStringLiteral("FAULT: no answer"),
                    QStringLiteral("the device did not return from %1 within its limit")
                        .arg(reply.lastStep),
                    true, false, outcome.report};
        return {QStringLiteral("hung in %1, child killed").arg(reply.lastStep),
                hang.found ? hang.frame
                           : QStringLiteral("the device did not return within its limit"),
                false, true, hang.text};
    }
    case Worker::Reply::Died:
        break;
    }
    const QString how = WIFSIGNALED(reply.status)
                            ? QStringLiteral("signal %1").arg(WTERMSIG(reply.status))
                            : QStringLiteral("exit %1").arg(WEXITSTATUS(reply.status));
    if (kDeviceIsolated)
        return {QStringLiteral("FAULT: driver died"),
                QStringLiteral("%1 in %2").arg(how, reply.lastStep), true, false, outcome.report};
    const QString what = crash.found ? crash.kind : how;
    return {QStringLiteral("crashed in %1: %2, child gone").arg(reply.lastStep, what),
            crash.frame.isEmpty() ? how : crash.frame, false, true, outcome.report};
}

QString tallyText(QString message, const QString& path)
{
    const QString name = QFileInfo(path).fileName();
    message.replace(path, QStringLiteral("<file>")).replace(name, QStringLiteral("<file>"));
    static const QRegularExpression numbers(QStringLiteral("\\d+ ms"));
    message.replace(numbers, QStringLiteral("N ms"));
    return message.left(110);
}

[[noreturn]] void usage()
{
    fprintf(stderr,
            "usage: fuzz_media [--seed S] [--runs N | --minutes M] [--work DIR] "
            "[--timeout-ms T] [--keep-inputs]\n       fuzz_media [--work DIR] --replay FILE...\n");
    std::exit(2);
}

Options parse(int argc, char** argv)
{
    Options options;
    options.work = QDir::temp().filePath(QStringLiteral("korvane-fuzz-media"));
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        auto value = [&]() -> QString {
            if (i + 1 >= argc)
                usage();
            return QString::fromLocal8Bit(argv[++i]);
        };
        bool ok = true;
        if (arg == QStringLiteral("--seed"))
            options.seed = value().toULongLong(&ok);
        else if (arg == QStringLiteral("--runs"))
            options.runs = value().toInt(&ok);
        else if (arg == QStringLiteral("--minutes"))
            options.minutes = value().toDouble(&ok);
        else if (arg == QStringLiteral("--work"))
            options.work = QFileInfo(value()).absoluteFilePath();
        else if (arg == QStringLiteral("--timeout-ms"))
            options.timeoutMs = value().toInt(&ok);
        else if (arg == QStringLiteral("--keep-inputs"))
            options.keepInputs = true;
        else if (arg == QStringLiteral("--replay"))
            while (i + 1 < argc)
                options.replay << QFileInfo(QString::fromLocal8Bit(argv[++i])).absoluteFilePath();
        else
            usage();
        if (!ok)
            usage();
    }
    return options;
}

QString executablePath()
{
    return QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
}

// How a kept input is played again: the script that started this run, or this program.
QString again()
{
    const QString script = qEnvironmentVariable("KORVANE_FUZZ_AGAIN");
    return script.isEmpty() ? executablePath() : script;
}

} // namespace

int main(int argc, char** argv)
{
    // No QCoreApplication and no GStreamer here: the driver forks its workers, and a process
    // with threads cannot fork safely.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    const Options options = parse(argc, argv);
    const QDir work(options.work);
    QDir().mkpath(options.work);
    const QString stderrLog = work.filePath(QStringLiteral("worker-stderr.log"));
    QFile::remove(stderrLog);
    const QString faults = work.filePath(QStringLiteral("faults"));
    const QString found = work.filePath(QStringLiteral("found"));
    const QString inputs = work.filePath(QStringLiteral("inputs"));
    QDir().mkpath(inputs);
    if (options.keepInputs)
        QFile::remove(work.filePath(QStringLiteral("outcomes.tsv")));

    QStringList skipped;
    QElapsedTimer clock;
    clock.start();
    std::vector<Seed> seeds;
    if (options.replay.isEmpty() || kDeviceIsolated)
        seeds = makeSeeds(work.filePath(QStringLiteral("seeds")), skipped);
    std::map<QString, int> corpus;
    for (const Seed& seed : seeds)
        ++corpus[seed.kind];
    QString probe;
    for (const Seed& seed : seeds)
        if (seed.path.endsWith(QStringLiteral("s16-mono-22050.wav")))
            probe = seed.path;
    if (options.replay.isEmpty()) {
        printf("corpus: %d waves, %d MIDI, %d AVI, made in %.1f s\n", corpus["wave"],
               corpus["midi"], corpus["avi"], double(clock.elapsed()) / 1000);
        for (const QString& line : skipped)
            printf("  skipped: %s\n", qPrintable(line));
        if (seeds.empty()) {
            fprintf(stderr, "fuzz_media: no seed could be made (sox, gst-launch-1.0?)\n");
            return 2;
        }
    }
    printf("device: %s; limit %d ms a command\n", kDeviceName, options.timeoutMs);

    // A backtrace names a module as it was started, perhaps by a relative path.
    const QStringList ownCode = {QStringLiteral(KORVANE_SOURCE_DIR), executablePath(),
                                 QFileInfo(executablePath()).fileName() + QLatin1Char('('),
                                 QStringLiteral("korvane-media")};
    Worker worker(options, probe, stderrLog);
    std::map<QString, int> classes;
    std::map<QString, int> messages;
    QStringList faultTexts;
    int foreignKept = 0;
    int runs = 0;
    int mutants = 0;
    clock.restart();
    const qint64 until = options.minutes > 0 ? qint64(options.minutes * 60000) : -1;

    for (int index = 0;; ++index) {
        QString path;
        QStringList edits;
        QString origin;
        if (!options.replay.isEmpty()) {
            if (index >= options.replay.size())
                break;
            path = options.replay[index];
            origin = path;
        } else {
            if (until >= 0 ? clock.elapsed() >= until : index >= options.runs)
                break;
            // Each input from the seed and its index alone: any one of them can be made again.
            Random random(options.seed * 0x100000001b3ull + std::uint64_t(index));
            const Seed& seed =
                index < int(seeds.size()) ? seeds[std::size_t(index)] : random.pick(seeds);
            QFile file(seed.path);
            if (!file.open(QIODevice::ReadOnly))
                continue;
            QByteArray data = file.readAll();
            const QFileInfo info(seed.path);
            origin = info.fileName();
            QString name = info.completeBaseName();
            if (index >= int(seeds.size())) {
                data = mutate(data, random, edits);
                name = QStringLiteral("m%1-%2").arg(index, 6, 10, QLatin1Char('0')).arg(name);
                ++mutants;
            }
            path = QDir(inputs).filePath(name + QLatin1Char('.') + info.suffix());
            QFile out(path);
            if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
                out.write(data) != data.size()) {
                fprintf(stderr, "fuzz_media: cannot write %s\n", qPrintable(path));
                return 2;
            }
        }

        const qint64 logFrom = QFileInfo(stderrLog).size();
        const Worker::Reply reply = worker.run(path);
        const Outcome outcome = judge(reply, readFrom(stderrLog, logFrom), ownCode);
        // After a fault the next input starts from a new driver, as after a restart.
        if (!kDeviceIsolated || outcome.fault)
            worker.stop();
        ++runs;
        ++classes[outcome.kind];
        if (outcome.kind.startsWith(QStringLiteral("error")) ||
            outcome.kind.startsWith(QStringLiteral("gave-up")))
            ++messages[tallyText(outcome.detail, path)];

        if (outcome.fault && !options.replay.isEmpty())
            faultTexts << outcome.detail;
        const bool keep = outcome.fault || (outcome.foreign && foreignKept < 50);
        if (keep && options.replay.isEmpty()) {
            const QString folder = outcome.fault ? faults : found;
            QDir().mkpath(folder);
            const QString kept = QDir(folder).filePath(QFileInfo(path).fileName());
            QFile::remove(kept);
            QFile::copy(path, kept);
            QFile note(kept + QStringLiteral(".txt"));
            if (note.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                note.write(QStringLiteral("%1: %2\nfrom %3, seed %4, input %5\nedits: %6\n\n%7")
                               .arg(outcome.kind, outcome.detail, origin)
                               .arg(options.seed)
                               .arg(index)
                               .arg(edits.join(QStringLiteral("; ")), outcome.report)
                               .toUtf8());
            }
            if (!outcome.fault)
                ++foreignKept;
            if (outcome.fault) {
                const QString text =
                    QStringLiteral("%1: %2\n  input: %3 (from %4%5)\n  again: %6 --replay %3\n")
                        .arg(outcome.kind, outcome.detail, kept, origin,
                             edits.isEmpty()
                                 ? QString()
                                 : QStringLiteral("; ") + edits.join(QStringLiteral("; ")),
                             again());
                printf("%s", qPrintable(text));
                faultTexts << text;
            }
        }
        if (!options.replay.isEmpty())
            printf("%s: %s: %s\n", qPrintable(QFileInfo(path).fileName()), qPrintable(outcome.kind),
                   qPrintable(outcome.detail));
        else if (!options.keepInputs)
            QFile::remove(path);
        if (options.keepInputs) {
            QFile table(work.filePath(QStringLiteral("outcomes.tsv")));
            if (table.open(QIODevice::Append))
                table.write(QStringLiteral("%1\t%2\t%3\n")
                                .arg(QFileInfo(path).fileName(), outcome.kind, outcome.detail)
                                .toUtf8());
        }
        if (runs % 100 == 0 && options.replay.isEmpty())
            printf("... %d runs, %.0f s\n", runs, double(clock.elapsed()) / 1000);
    }

    if (options.replay.isEmpty())
        printf("runs: %d (%d seeds as made, %d mutants, seed %llu) in %.1f s\n", runs,
               runs - mutants, mutants, static_cast<unsigned long long>(options.seed),
               double(clock.elapsed()) / 1000);
    else
        printf("runs: %d in %.1f s\n", runs, double(clock.elapsed()) / 1000);
    printf("outcomes:\n");
    for (const auto& [kind, count] : classes)
        printf("  %6d  %s\n", count, qPrintable(kind));
    if (options.replay.isEmpty()) {
        std::vector<std::pair<int, QString>> byCount;
        for (const auto& [text, count] : messages)
            byCount.emplace_back(count, text);
        std::sort(byCount.begin(), byCount.end(),
                  [](const auto& a, const auto& b) { return a.first > b.first; });
        printf("messages the user read (most common first):\n");
        for (std::size_t i = 0; i < byCount.size() && i < 25; ++i)
            printf("  %6d  %s\n", byCount[i].first, qPrintable(byCount[i].second));
        if (foreignKept > 0)
            printf("contained faults of the media libraries kept in %s\n", qPrintable(found));
    }
    // Once more at the end, where a log's tail shows them.
    for (qsizetype i = 0; i < faultTexts.size() && i < 10 && options.replay.isEmpty(); ++i)
        printf("%s", qPrintable(faultTexts[i]));
    printf("faults of the program: %d%s\n", int(faultTexts.size()),
           faultTexts.isEmpty() || !options.replay.isEmpty()
               ? ""
               : qPrintable(QStringLiteral(" (inputs in %1)").arg(faults)));
    return faultTexts.isEmpty() ? 0 : 1;
}
