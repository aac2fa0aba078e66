// What the benchmarks that time a sound share: running helper programs, a recording of the
// sink's monitor stamped on the monotonic clock, the tones and silences found in it, and the
// slider drag driven with xdotool.
//
// Clock of the recording: parec writes the monitor of $KORVANE_TEST_SINK (mono, s16le,
// 44.1 kHz, 5 ms fragments) to a pipe; each read is stamped on the monotonic clock. Sample i
// is taken to have sounded at T0 + i / rate, where T0 is the smallest (read time - samples
// read so far / rate) over all reads: the read that came least late. Delivery delay and the
// sink's block rendering make the other reads later than that, by up to "spread".
// A tone is found with a Goertzel filter on an exact bin of a 2205-sample window slid in
// 2.5 ms hops: the first window whose energy is at least 95 % that tone (and not silence)
// marks its start, at the window's first sample. A window only partly filled with the tone
// has that part's share of the energy, so the mark is at most 2.5 ms before the tone starts.
#pragma once

#include "shell/PlayformLayout.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <limits>
#include <mutex>
#include <optional>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

extern char** environ;

namespace bench {

inline constexpr int Rate = 44100;
inline constexpr std::size_t Window = 2205; // 50 ms
inline constexpr std::size_t Hop = 110;     // 2.5 ms

inline double nowMs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

inline void sleepMs(double ms)
{
    std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(ms));
}

// How a spawned program runs: its standard output into stdoutFd, or both outputs appended to
// log; with home, every per-user folder inside home, started from there.
struct SpawnOptions
{
    static SpawnOptions toFd(int fd)
    {
        SpawnOptions o;
        o.stdoutFd = fd;
        return o;
    }
    static SpawnOptions inHome(std::string home, std::string log)
    {
        SpawnOptions o;
        o.home = std::move(home);
        o.log = std::move(log);
        return o;
    }
    int stdoutFd = -1;
    std::string log;
    std::string home;
};

inline pid_t spawn(const std::vector<std::string>& args, const SpawnOptions& options = {})
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    std::vector<std::string> env;
    if (!options.home.empty()) {
        const std::string& h = options.home;
        env = {"HOME=" + h,
               "XDG_CONFIG_HOME=" + h + "/.config",
               "XDG_DATA_HOME=" + h + "/.local/share",
               "XDG_CACHE_HOME=" + h + "/.cache",
               "XDG_STATE_HOME=" + h + "/.local/state",
               "QT_QPA_PLATFORM=xcb"};
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string v = *e;
            const std::string name = v.substr(0, v.find('=') + 1);
            if (std::none_of(env.begin(), env.begin() + 6,
                             [&name](const std::string& mine) { return mine.rfind(name, 0) == 0; }))
                env.push_back(v);
        }
    }
    std::vector<char*> envp;
    for (const std::string& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (options.stdoutFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, options.stdoutFd, 1);
    if (!options.log.empty()) {
        posix_spawn_file_actions_addopen(&actions, 1, options.log.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    if (!options.home.empty())
        posix_spawn_file_actions_addchdir_np(&actions, options.home.c_str());
    pid_t pid = -1;
    const int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(),
                                    options.home.empty() ? environ : envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return failed == 0 ? pid : -1;
}

inline bool run(const std::vector<std::string>& args)
{
    const pid_t pid = spawn(args);
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// The standard output of a program that exited with 0, without its last newline.
inline std::optional<std::string> capture(const std::vector<std::string>& args)
{
    int fds[2];
    if (pipe(fds) != 0)
        return std::nullopt;
    const pid_t pid = spawn(args, SpawnOptions::toFd(fds[1]));
    ::close(fds[1]);
    std::string out;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    if (pid <= 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        return std::nullopt;
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// TERM, up to three seconds, then KILL.
inline void stop(pid_t pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 300; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        sleepMs(10);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

class Recorder
{
public:
    // With localMs, a sample's time comes from the least-late of the reads that came with it or
    // within localMs after it, rather than over the whole recording: a sound server that stops
    // feeding its idle sink's monitor now and then (PipeWire) then cannot make the samples
    // after such a gap seem early.
    // With ear (bench/ear.c), the monitor is recorded without asking it for a latency, so that
    // the sink renders as one that nobody records.
    explicit Recorder(double localMs = 0, std::string ear = {})
        : localMs_(localMs), ear_(std::move(ear))
    {
    }

    bool start()
    {
        const char* sink = std::getenv("KORVANE_TEST_SINK");
        if (sink == nullptr || *sink == '\0') {
            std::fprintf(stderr, "%s: KORVANE_TEST_SINK is not set\n",
                         program_invocation_short_name);
            return false;
        }
        int fds[2];
        if (pipe(fds) != 0)
            return false;
        const std::string monitor = std::string(sink) + ".monitor";
        pid_ = spawn(ear_.empty() ? std::vector<std::string>{"parec", "-d", monitor, "--raw",
                                                             "--format=s16le", "--rate=44100",
                                                             "--channels=1", "--latency-msec=5"}
                                  : std::vector<std::string>{ear_, monitor},
                     SpawnOptions::toFd(fds[1]));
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
    double timeOf(std::size_t index)
    {
        std::lock_guard lock(mutex_);
        const double i = static_cast<double>(index);
        double t = std::numeric_limits<double>::infinity();
        if (localMs_ > 0) {
            const double span = localMs_ * Rate / 1e3;
            auto j = std::lower_bound(reads_.begin(), reads_.end(), i + 1,
                                      [](const Read& r, double n) { return r.samples < n; });
            for (; j != reads_.end() && j->samples <= i + span; ++j)
                t = std::min(t, j->ms - 1e3 * (j->samples - i) / Rate);
        }
        return std::isfinite(t) ? t : anchor_ + 1e3 * i / Rate;
    }
    // How much the reads within localMs after the sample were late beyond the least-late one:
    // the recording's delivery jitter there, a bound on its accuracy.
    double spreadNear(std::size_t index)
    {
        std::lock_guard lock(mutex_);
        const double i = static_cast<double>(index);
        const double span = localMs_ * Rate / 1e3;
        double lo = std::numeric_limits<double>::infinity(), hi = -lo;
        auto j = std::lower_bound(reads_.begin(), reads_.end(), i + 1,
                                  [](const Read& r, double n) { return r.samples < n; });
        for (; j != reads_.end() && j->samples <= i + span; ++j) {
            const double a = j->ms - 1e3 * j->samples / Rate;
            lo = std::min(lo, a);
            hi = std::max(hi, a);
        }
        return hi >= lo ? hi - lo : 0;
    }
    std::size_t indexAt(double ms)
    {
        std::lock_guard lock(mutex_);
        double i = -std::numeric_limits<double>::infinity();
        if (localMs_ > 0) {
            auto j = std::lower_bound(reads_.begin(), reads_.end(), ms - localMs_,
                                      [](const Read& r, double t) { return r.ms < t; });
            for (; j != reads_.end() && j->ms <= ms + localMs_; ++j)
                i = std::max(i, j->samples - (j->ms - ms) * Rate / 1e3);
        }
        if (!std::isfinite(i))
            i = (ms - anchor_) * Rate / 1e3;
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
            if (localMs_ > 0)
                reads_.push_back({t, static_cast<double>(samples_.size())});
            const double a = t - 1e3 * static_cast<double>(samples_.size()) / Rate;
            anchor_ = std::min(anchor_, a);
            if (t - started > 500) // the first reads come in a burst
                latest_ = std::max(latest_, a);
        }
    }

    struct Read
    {
        double ms;      // when it came
        double samples; // samples recorded with it
    };

    double localMs_ = 0;
    std::string ear_; // the recorder that asks for no latency, or empty for parec
    std::vector<Read> reads_;
    pid_t pid_ = -1;
    int fd_ = -1;
    std::thread reader_;
    std::mutex mutex_;
    std::vector<std::int16_t> samples_;
    double anchor_ = std::numeric_limits<double>::infinity();
    double latest_ = -std::numeric_limits<double>::infinity();
};

// Share of the window's energy at frequency f (1 for a clean tone on an exact bin).
inline double share(const float* x, std::size_t n, double f, double energy)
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

inline bool clean(const float* x, double f)
{
    double energy = 0;
    for (std::size_t i = 0; i < Window; ++i)
        energy += static_cast<double>(x[i]) * x[i];
    const double rms = std::sqrt(energy / Window);
    return rms > 0.05 && share(x, Window, f, energy) > 0.95;
}

// The first sample, at or after from, that starts a clean 50 ms of tone f.
inline std::optional<std::size_t> findTone(Recorder& rec, std::size_t from, double f)
{
    const std::vector<float> x = rec.range(from, rec.size());
    for (std::size_t i = 0; i + Window <= x.size(); i += Hop)
        if (clean(x.data() + i, f))
            return from + i;
    return std::nullopt;
}

// Waits up to timeoutMs, running pump between looks, for tone f to start at or after sample
// from; its first sample, or nothing.
template <typename Pump>
std::optional<std::size_t> waitForToneAt(Recorder& rec, std::size_t from, double f, int timeoutMs,
                                         Pump pump)
{
    const double deadline = nowMs() + timeoutMs;
    while (nowMs() < deadline) {
        pump();
        if (auto at = findTone(rec, from, f))
            return at;
        const std::size_t n = rec.size();
        if (n > from + Window)
            from = n - Window; // searched up to here
    }
    return std::nullopt;
}

// The same from time fromMs on; the tone's start time in ms, or nothing.
template <typename Pump>
std::optional<double> waitForTone(Recorder& rec, double fromMs, double f, int timeoutMs, Pump pump)
{
    const auto at = waitForToneAt(rec, rec.indexAt(fromMs), f, timeoutMs, pump);
    return at ? std::optional<double>(rec.timeOf(*at)) : std::nullopt;
}

inline std::optional<std::size_t> waitForToneAt(Recorder& rec, std::size_t from, double f,
                                                int timeoutMs)
{
    return waitForToneAt(rec, from, f, timeoutMs, [] { sleepMs(5); });
}

// Stretches of sound in x, as [first, last] sample indexes: samples above threshold, with
// silences shorter than minSilence samples (a sine's zero crossings) bridged.
inline std::vector<std::pair<std::size_t, std::size_t>>
soundStretches(const std::vector<float>& x, float threshold = 0.01f, std::size_t minSilence = 88)
{
    std::vector<std::pair<std::size_t, std::size_t>> out;
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (std::fabs(x[i]) <= threshold)
            continue;
        if (!out.empty() && i - out.back().second <= minSilence)
            out.back().second = i;
        else
            out.emplace_back(i, i);
    }
    return out;
}

struct Summary
{
    double median = 0, min = 0, max = 0;
    std::size_t n = 0;
};

inline std::optional<Summary> summarize(std::vector<double> v)
{
    if (v.empty())
        return std::nullopt;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return Summary{n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2, v.front(), v.back(), n};
}

// xdotool steps: one "mousemove --window W X Y" followed by more of the same call.
inline std::vector<std::string> at(const std::string& window, int x, int y,
                                   std::vector<std::string> then = {})
{
    std::vector<std::string> step{"mousemove", "--window", window, std::to_string(x),
                                  std::to_string(y)};
    step.insert(step.end(), then.begin(), then.end());
    return step;
}

inline bool xdo(const std::vector<std::vector<std::string>>& steps)
{
    std::vector<std::string> all{"xdotool"};
    for (const auto& s : steps)
        all.insert(all.end(), s.begin(), s.end());
    return run(all);
}

// Where the benchmarks click in the player window, from the window's own layout.
using PlayformLayout::LoadClick;
using PlayformLayout::PauseClick;
using PlayformLayout::PlayClick;
using PlayformLayout::PreviousClick;
using PlayformLayout::RepeatClick;

// The player window's slider: its thumb starts at x 31..57 at the start of the media; a
// release at x 130 puts it at about four fifths.
inline constexpr int SliderY = PlayformLayout::middle(PlayformLayout::Slider).y();
inline constexpr int SliderReleaseX = 130;

// Mouse down on the thumb at the start of the media, then moves to each of xs, 50 ms apart.
inline bool grabThumb(const std::string& window, const std::vector<int>& xs)
{
    std::vector<std::vector<std::string>> steps{
        at(window, 47, SliderY, {"mousedown", "1", "sleep", "0.1"})};
    for (int x : xs)
        steps.push_back(at(window, x, SliderY, {"sleep", "0.05"}));
    return xdo(steps);
}

// One move to about four fifths and the release, in one xdotool call; the time of that call's
// exit (the release has been sent and flushed) and how long the call took.
inline std::optional<std::pair<double, double>> releaseThumb(const std::string& window)
{
    const double before = nowMs();
    if (!xdo({at(window, SliderReleaseX, SliderY, {"mouseup", "1"})}))
        return std::nullopt;
    const double up = nowMs();
    return std::pair{up, up - before};
}

} // namespace bench
