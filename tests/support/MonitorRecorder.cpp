#include "support/MonitorRecorder.h"

#include "support/Desktop.h"

#include <QThread>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace korvane::e2e {

namespace {

using Clock = MonitorRecorder::Clock;
constexpr qint64 Rate = MonitorRecorder::Rate;
// How much sound is kept for played() and onsetOf() to look back on.
constexpr qint64 HistorySamples = 60 * Rate;
// The pieces up to this many samples after a sample date it.
constexpr qint64 DatingSpan = Rate / 4;

double seconds(Clock::time_point t)
{
    return std::chrono::duration<double>(t.time_since_epoch()).count();
}

Clock::time_point timePoint(double s)
{
    return Clock::time_point(
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s)));
}

} // namespace

struct MonitorRecorder::Shared
{
    struct Piece
    {
        qint64 end;     // index one past the piece's last sample
        double arrival; // steady seconds when read() returned it
    };

    std::mutex mutex;
    std::condition_variable grown;
    std::deque<std::int16_t> samples; // the last HistorySamples at most
    qint64 first = 0;                 // index of samples.front() since start()
    std::deque<Piece> pieces;
    bool ended = false;

    qint64 delivered() const { return first + qint64(samples.size()); }

    void append(const std::int16_t* data, std::size_t n, double arrival)
    {
        samples.insert(samples.end(), data, data + n);
        pieces.push_back({delivered(), arrival});
        const qint64 excess = qint64(samples.size()) - HistorySamples;
        if (excess > 0) {
            samples.erase(samples.begin(), samples.begin() + excess);
            first += excess;
        }
        while (pieces.size() > 1 && pieces.front().end <= first)
            pieces.pop_front();
    }

    // Steady seconds when sample n was played; no value before anything came. Only the
    // pieces that brought n and those after it count: a gap in what the monitor delivered
    // (PipeWire's monitor of an idle sink can fall behind) then makes a sample seem late by
    // at most the gaps within DatingSpan after it, never early.
    std::optional<double> playedAt(qint64 n) const
    {
        if (pieces.empty())
            return std::nullopt;
        auto it = std::upper_bound(pieces.begin(), pieces.end(), n,
                                   [](qint64 v, const Piece& p) { return v < p.end; });
        if (it == pieces.end()) // not delivered yet: on from the last piece
            return pieces.back().arrival + double(n - pieces.back().end) / Rate;
        double offset = it->arrival - double(it->end) / Rate; // the piece that brought n
        for (++it; it != pieces.end() && it->end <= n + DatingSpan; ++it)
            offset = std::min(offset, it->arrival - double(it->end) / Rate);
        return offset + double(n) / Rate;
    }

    // The first sample played at or after t: in the future, or before what is kept (below
    // first) when t is.
    std::optional<qint64> indexAt(double t) const
    {
        if (pieces.empty())
            return std::nullopt;
        const qint64 end = delivered();
        const double endAt = *playedAt(end);
        if (t >= endAt)
            return end + qint64(std::ceil((t - endAt) * Rate));
        const double firstAt = *playedAt(first);
        if (t <= firstAt)
            return first - qint64(std::floor((firstAt - t) * Rate));
        // Dates grow with the index (but for a gap), so a bisection finds it.
        qint64 lo = first, hi = end; // playedAt(lo) < t <= playedAt(hi)
        while (hi - lo > 1) {
            const qint64 mid = lo + (hi - lo) / 2;
            (*playedAt(mid) < t ? lo : hi) = mid;
        }
        return hi;
    }

    std::vector<float> copy(qint64 from, qint64 to) const
    {
        from = std::max(from, first);
        to = std::min(to, delivered());
        std::vector<float> out;
        if (to <= from)
            return out;
        out.reserve(std::size_t(to - from));
        for (qint64 i = from; i < to; ++i)
            out.push_back(float(samples[std::size_t(i - first)]) / 32768.0f);
        return out;
    }
};

MonitorRecorder::MonitorRecorder() : shared_(std::make_shared<Shared>()) {}

MonitorRecorder::~MonitorRecorder()
{
    stop();
}

bool MonitorRecorder::start(const QString& source, int timeoutMs)
{
    stop();
    const QString device =
        source.isEmpty() ? qEnvironmentVariable("KORVANE_TEST_SINK") + QStringLiteral(".monitor")
                         : source;
    // A short latency makes the server hand over samples in small pieces as they are played.
    const QList<QByteArray> args{"parec",
                                 "-d",
                                 device.toLocal8Bit(),
                                 "--raw",
                                 "--format=s16le",
                                 QByteArray("--rate=") + QByteArray::number(Rate),
                                 "--channels=1",
                                 "--latency-msec=10"};
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.constData()));
    argv.push_back(nullptr);

    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        error_ = QStringLiteral("no pipe for parec");
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, "parec", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(out[0]);
        error_ =
            QStringLiteral("parec did not start: ") + QString::fromLocal8Bit(strerror(spawned));
        return false;
    }
    pid_ = pid;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->samples.clear();
        shared_->pieces.clear();
        shared_->first = 0;
        shared_->ended = false;
    }
    reader_ = std::thread([this, fd = out[0]] { readLoop(fd); });

    // Samples flow once the server has switched the sink to the latency asked for.
    std::unique_lock lock(shared_->mutex);
    const bool flowing = shared_->grown.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        return shared_->ended || shared_->delivered() >= Rate / 10;
    });
    if (!flowing || shared_->ended) {
        lock.unlock();
        error_ = QStringLiteral("no samples from %1 within %2 ms").arg(device).arg(timeoutMs);
        stop();
        return false;
    }
    return true;
}

void MonitorRecorder::readLoop(int fd)
{
    char buffer[8192];
    std::int16_t decoded[sizeof buffer / 2 + 1];
    char odd = 0;
    bool haveOdd = false;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        const double arrival = seconds(Clock::now());
        std::size_t count = 0;
        for (ssize_t i = 0; i < n; ++i) {
            if (!haveOdd) {
                odd = buffer[i];
                haveOdd = true;
                continue;
            }
            const auto lo = static_cast<unsigned char>(odd);
            const auto hi = static_cast<unsigned char>(buffer[i]);
            decoded[count++] =
                static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | (hi << 8)));
            haveOdd = false;
        }
        std::lock_guard lock(shared_->mutex);
        if (count > 0)
            shared_->append(decoded, count, arrival);
        shared_->grown.notify_all();
    }
    ::close(fd);
    std::lock_guard lock(shared_->mutex);
    shared_->ended = true;
    shared_->grown.notify_all();
}

void MonitorRecorder::stop()
{
    if (pid_ > 0) {
        ::kill(pid_t(pid_), SIGTERM);
        int status = 0;
        bool reaped = false;
        for (int i = 0; i < 50 && !reaped; ++i) {
            reaped = ::waitpid(pid_t(pid_), &status, WNOHANG) == pid_t(pid_);
            if (!reaped)
                QThread::msleep(20);
        }
        if (!reaped) {
            ::kill(pid_t(pid_), SIGKILL);
            ::waitpid(pid_t(pid_), &status, 0);
        }
        pid_ = -1;
    }
    // parec is gone, so the pipe ends and the reader with it.
    if (reader_.joinable())
        reader_.join();
}

std::vector<float> MonitorRecorder::record(int ms, int slackMs)
{
    return take(ms, slackMs).samples;
}

MonitorRecorder::Take MonitorRecorder::take(int ms, int slackMs)
{
    std::unique_lock lock(shared_->mutex);
    // Only sound delivered from now on counts.
    const qint64 from = shared_->delivered();
    const qint64 wanted = qint64(ms) * Rate / 1000;
    shared_->grown.wait_for(lock, std::chrono::milliseconds(ms + slackMs), [&] {
        return shared_->ended || shared_->delivered() >= from + wanted;
    });
    Take t;
    t.samples = shared_->copy(from, from + wanted);
    if (const auto at = shared_->playedAt(from))
        t.start = timePoint(*at);
    return t;
}

MonitorRecorder::Take MonitorRecorder::played(Clock::time_point from, int ms, int slackMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms + slackMs) +
                          std::max(Clock::duration::zero(), from - Clock::now());
    const qint64 wanted = qint64(ms) * Rate / 1000;
    std::unique_lock lock(shared_->mutex);
    shared_->grown.wait_until(lock, deadline, [&] {
        const auto i = shared_->indexAt(seconds(from));
        return shared_->ended || (i && shared_->delivered() >= *i + wanted);
    });
    Take t;
    const auto i = shared_->indexAt(seconds(from));
    if (!i || *i < shared_->first)
        return t;
    t.samples = shared_->copy(*i, *i + wanted);
    t.start = timePoint(*shared_->playedAt(*i));
    return t;
}

std::optional<Clock::time_point> MonitorRecorder::onsetOf(double hz, Clock::time_point from,
                                                          int timeoutMs)
{
    constexpr qint64 Window = Rate / 50; // 20 ms
    constexpr qint64 Hop = Rate / 200;   // 5 ms
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock lock(shared_->mutex);
    std::optional<qint64> next;
    for (;;) {
        if (!next) {
            next = shared_->indexAt(seconds(from));
            if (next)
                next = std::max(*next, shared_->first);
        }
        while (next && *next + Window <= shared_->delivered()) {
            const qint64 at = *next;
            const std::vector<float> window = shared_->copy(at, at + Window);
            // The window is heard once the tone fills most of it: its start lies before.
            const qint64 spanStart = std::max(shared_->first, at - 2 * Window);
            const std::vector<float> span = shared_->copy(spanStart, at + Window);
            lock.unlock();
            const SoundVerdict v = measure(window, Rate, hz);
            std::optional<qint64> onset;
            if (hears(v, hz)) {
                // Out of silence the tone's first sample is exact: the first one over a
                // quarter of its amplitude, with 20 ms of silence before it. Over other
                // sound, the window is what is known.
                onset = at;
                const float level = float(std::max(0.003, v.toneAmplitude / 4));
                const auto over = std::find_if(span.begin(), span.end(),
                                               [&](float x) { return std::abs(x) > level; });
                if (over != span.end()) {
                    const auto k = over - span.begin();
                    const std::vector<float> quiet(over - std::min<std::ptrdiff_t>(k, Window),
                                                   over);
                    if (isSilent(quiet))
                        onset = spanStart + qint64(k);
                }
            }
            lock.lock();
            if (onset) {
                // Dated by the pieces around it, which may still be on their way.
                shared_->grown.wait_until(lock, deadline, [&] {
                    return shared_->ended || shared_->delivered() >= *onset + DatingSpan;
                });
                return timePoint(*shared_->playedAt(*onset));
            }
            *next += Hop;
        }
        if (shared_->ended || shared_->grown.wait_until(lock, deadline) == std::cv_status::timeout)
            return std::nullopt;
    }
}

} // namespace korvane::e2e
