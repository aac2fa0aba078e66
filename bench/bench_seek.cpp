// Seek latency heard at the sound server: from the command that moves playback to the first
// 50 ms of the new position's tone in a recording of the sink's monitor.
//
//   bench_seek device [-n RUNS] FILE     GstMediaDevice on the real sound output: seek() + play()
//   bench_seek drag [-n RUNS] WINDOW     the running program's window: its slider dragged with
//                                        xdotool past the middle; timed from the mouse-up
//
// FILE (and the file loaded in WINDOW, playing) is 440 Hz for its first half and 880 Hz for its
// second, 44.1 kHz. Every run first goes back into the 440 Hz half and waits until that is
// heard; one warm-up run, then RUNS timed ones. Prints "median min max spread" in ms on
// stdout, every run on stderr; spread is how much the recording's delivery wandered (below).
//
// Clock of the recording: parec writes the monitor of $KORVANE_TEST_SINK (mono, s16le,
// 44.1 kHz, 5 ms fragments) to a pipe; each read is stamped on the monotonic clock. Sample i
// is taken to have sounded at T0 + i / rate, where T0 is the smallest (read time - samples
// read so far / rate) over all reads: the read that came least late. Delivery delay and the
// sink's block rendering make the other reads later than that, by up to "spread".
// The sound is found with two Goertzel filters (440 and 880 Hz, exact bins of a 2205-sample
// window) slid in 2.5 ms hops: the first window whose energy is at least 95 % 880 Hz (and
// not silence) marks the new position's sound, at the window's first sample.

#include "playback/GstMediaDevice.h"

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <limits>
#include <mutex>
#include <optional>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

constexpr int Rate = 44100;
constexpr std::size_t Window = 2205; // 50 ms
constexpr std::size_t Hop = 110;     // 2.5 ms
constexpr double Low = 440;
constexpr double High = 880;

double nowMs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

pid_t spawn(const std::vector<std::string>& args, int stdoutFd = -1)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (stdoutFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
    pid_t pid = -1;
    const int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return failed == 0 ? pid : -1;
}

bool run(const std::vector<std::string>& args)
{
    const pid_t pid = spawn(args);
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

class Recorder
{
public:
    bool start()
    {
        const char* sink = std::getenv("KORVANE_TEST_SINK");
        if (sink == nullptr || *sink == '\0') {
            std::fprintf(stderr, "bench_seek: KORVANE_TEST_SINK is not set\n");
            return false;
        }
        int fds[2];
        if (pipe(fds) != 0)
            return false;
        pid_ = spawn({"parec", "-d", std::string(sink) + ".monitor", "--raw", "--format=s16le",
                      "--rate=44100", "--channels=1", "--latency-msec=5"},
                     fds[1]);
        ::close(fds[1]);
        if (pid_ < 0) {
            ::close(fds[0]);
            return false;
        }
        fd_ = fds[0];
        reader_ = std::thread([this] { read(); });
        return true;
    }

    ~Recorder()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (reader_.joinable())
            reader_.join();
        if (fd_ >= 0)
            ::close(fd_);
    }

    std::size_t size()
    {
        std::lock_guard lock(mutex_);
        return samples_.size();
    }
    double anchor()
    {
        std::lock_guard lock(mutex_);
        return anchor_;
    }
    double spread()
    {
        std::lock_guard lock(mutex_);
        return latest_ - anchor_;
    }
    double timeOf(std::size_t index) { return anchor() + 1e3 * static_cast<double>(index) / Rate; }
    std::size_t indexAt(double ms)
    {
        const double i = (ms - anchor()) * Rate / 1e3;
        return i <= 0 ? 0 : static_cast<std::size_t>(i);
    }
    std::vector<float> range(std::size_t from, std::size_t to)
    {
        std::lock_guard lock(mutex_);
        to = std::min(to, samples_.size());
        std::vector<float> out;
        for (std::size_t i = from; i < to; ++i)
            out.push_back(static_cast<float>(samples_[i]) / 32768.0f);
        return out;
    }

private:
    void read()
    {
        std::vector<char> buffer(4096);
        std::size_t pending = 0; // an odd byte left from the last read
        const double started = nowMs();
        for (;;) {
            const ssize_t n = ::read(fd_, buffer.data() + pending, buffer.size() - pending);
            if (n <= 0)
                return;
            const double t = nowMs();
            const std::size_t bytes = pending + static_cast<std::size_t>(n);
            std::lock_guard lock(mutex_);
            for (std::size_t i = 0; i + 1 < bytes; i += 2) {
                std::int16_t v = 0;
                std::memcpy(&v, buffer.data() + i, 2);
                samples_.push_back(v);
            }
            pending = bytes % 2;
            if (pending)
                buffer[0] = buffer[bytes - 1];
            const double a = t - 1e3 * static_cast<double>(samples_.size()) / Rate;
            anchor_ = std::min(anchor_, a);
            if (t - started > 500) // the first reads come in a burst
                latest_ = std::max(latest_, a);
        }
    }

    pid_t pid_ = -1;
    int fd_ = -1;
    std::thread reader_;
    std::mutex mutex_;
    std::vector<std::int16_t> samples_;
    double anchor_ = std::numeric_limits<double>::infinity();
    double latest_ = -std::numeric_limits<double>::infinity();
};

// Share of the window's energy at frequency f (1 for a clean tone on an exact bin).
double share(const float* x, std::size_t n, double f, double energy)
{
    const double w = 2 * M_PI * f / Rate;
    const double c = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double s = x[i] + c * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
    return energy > 0 ? 2 * power / (static_cast<double>(n) * energy) : 0;
}

bool clean(const float* x, double f)
{
    double energy = 0;
    for (std::size_t i = 0; i < Window; ++i)
        energy += static_cast<double>(x[i]) * x[i];
    const double rms = std::sqrt(energy / Window);
    return rms > 0.05 && share(x, Window, f, energy) > 0.95;
}

// The first sample, at or after from, that starts a clean 50 ms of tone f.
std::optional<std::size_t> findTone(Recorder& rec, std::size_t from, double f)
{
    const std::vector<float> x = rec.range(from, rec.size());
    for (std::size_t i = 0; i + Window <= x.size(); i += Hop)
        if (clean(x.data() + i, f))
            return from + i;
    return std::nullopt;
}

// Waits up to timeoutMs, running pump between looks, for tone f to start at or after time
// fromMs; its start time in ms, or nothing.
template <typename Pump>
std::optional<double> waitForTone(Recorder& rec, double fromMs, double f, int timeoutMs, Pump pump)
{
    const double deadline = nowMs() + timeoutMs;
    std::size_t from = rec.indexAt(fromMs);
    while (nowMs() < deadline) {
        pump();
        if (auto at = findTone(rec, from, f))
            return rec.timeOf(*at);
        const std::size_t n = rec.size();
        if (n > from + Window)
            from = n - Window; // searched up to here
    }
    return std::nullopt;
}

void sleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

[[noreturn]] void usage()
{
    std::fprintf(stderr, "usage: bench_seek device [-n RUNS] FILE\n"
                         "       bench_seek drag [-n RUNS] WINDOW\n");
    std::exit(2);
}

int report(std::vector<double> times, Recorder& rec)
{
    if (times.empty())
        return 1;
    std::sort(times.begin(), times.end());
    const std::size_t n = times.size();
    const double median = n % 2 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
    std::printf("%.1f %.1f %.1f %.1f\n", median, times.front(), times.back(), rec.spread());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments().mid(1);
    if (args.isEmpty())
        usage();
    const QString mode = args[0];
    int runs = 7;
    QString target;
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("-n") && i + 1 < args.size())
            runs = args[++i].toInt();
        else
            target = args[i];
    }
    if (target.isEmpty() || runs < 1 || (mode != "device" && mode != "drag"))
        usage();

    Recorder rec;
    if (!rec.start()) {
        std::fprintf(stderr, "bench_seek: parec did not start\n");
        return 1;
    }
    std::vector<double> times;
    int failures = 0;
    const auto pump = [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 5); };
    const auto idle = [] { sleepMs(5); };

    if (mode == "device") {
        GstMediaDevice device; // the real sound output
        std::int32_t length = 0;
        try {
            device.open(target);
            length = device.length();
            device.play();
        } catch (const EMCIDeviceError& e) {
            std::fprintf(stderr, "bench_seek: %s\n", e.what());
            return 1;
        }
        for (int r = -1; r < runs; ++r) {
            device.seek(length / 20);
            device.play();
            if (!waitForTone(rec, nowMs(), Low, 5000, pump)) {
                std::fprintf(stderr, "bench_seek: 440 Hz not heard after going back\n");
                ++failures;
                continue;
            }
            const double until = nowMs() + 700;
            while (nowMs() < until)
                pump();
            const double t0 = nowMs();
            device.seek(length * 4 / 5);
            device.play();
            const auto heard = waitForTone(rec, t0 - 300, High, 5000, pump);
            if (!heard) {
                std::fprintf(stderr, "bench_seek: 880 Hz not heard after the seek\n");
                ++failures;
                continue;
            }
            std::fprintf(stderr, "bench_seek: device %s: %.1f ms\n", r < 0 ? "warm-up" : "run",
                         *heard - t0);
            if (r >= 0)
                times.push_back(*heard - t0);
        }
        device.close();
    } else {
        const std::string w = target.toStdString();
        const auto at = [&w](int x, int y) {
            return std::vector<std::string>{"mousemove", "--window", w, std::to_string(x),
                                            std::to_string(y)};
        };
        const auto xdo = [](std::vector<std::vector<std::string>> steps) {
            std::vector<std::string> all{"xdotool"};
            for (auto& s : steps) {
                all.insert(all.end(), s.begin(), s.end());
            }
            return run(all);
        };
        constexpr int SliderY = 124;
        for (int r = -1; r < runs; ++r) {
            // Previous (back to the start, stopped), then Play.
            auto prev = at(119, 59);
            auto play = at(43, 59);
            std::vector<std::string> clickOne{"sleep", "0.1", "click", "1", "sleep", "0.2"};
            prev.insert(prev.end(), clickOne.begin(), clickOne.end());
            play.insert(play.end(), clickOne.begin(), clickOne.end());
            xdo({prev, play});
            if (!waitForTone(rec, nowMs(), Low, 5000, idle)) {
                std::fprintf(stderr, "bench_seek: 440 Hz not heard after Previous and Play\n");
                ++failures;
                continue;
            }
            sleepMs(1300); // the window's timer has put the thumb near the left end
            // Take the thumb (it starts at x 31..57), move it within the first half, then
            // one move to about four fifths and the release.
            auto down = at(47, SliderY);
            down.insert(down.end(), {"mousedown", "1", "sleep", "0.1"});
            std::vector<std::vector<std::string>> moves{down};
            for (int x : {55, 65, 75}) {
                auto m = at(x, SliderY);
                m.insert(m.end(), {"sleep", "0.05"});
                moves.push_back(m);
            }
            xdo(moves);
            const double before = nowMs();
            auto last = at(130, SliderY);
            last.insert(last.end(), {"mouseup", "1"});
            xdo({last});
            const double up = nowMs(); // xdotool has sent and flushed the release
            const auto heard = waitForTone(rec, before - 300, High, 5000, idle);
            if (!heard) {
                std::fprintf(stderr, "bench_seek: 880 Hz not heard after the drag\n");
                ++failures;
                continue;
            }
            std::fprintf(stderr, "bench_seek: drag %s: %.1f ms (last xdotool took %.1f ms)\n",
                         r < 0 ? "warm-up" : "run", *heard - up, up - before);
            if (r >= 0)
                times.push_back(*heard - up);
        }
    }
    if (failures > 0)
        std::fprintf(stderr, "bench_seek: %d runs failed\n", failures);
    return report(times, rec);
}
