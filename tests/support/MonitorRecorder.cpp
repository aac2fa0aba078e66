#include "support/MonitorRecorder.h"

#include "support/Desktop.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <pulse/pulseaudio.h>

namespace korvane::e2e {

namespace {

using Clock = MonitorRecorder::Clock;
constexpr qint64 Rate = MonitorRecorder::Rate;
constexpr qint64 FrameBytes = 2; // s16 mono
// How much sound is kept for played() and onsetOf() to look back on.
constexpr qint64 HistorySamples = 60 * Rate;
// The server's answers about the samples up to this many after a sample date it.
constexpr qint64 DatingSpan = Rate / 4;
// Answers about samples closer than this are one answer.
constexpr qint64 MergeSpan = Rate / 1000;
// How often the server is asked for its timing.
constexpr pa_usec_t AskEveryUs = 10 * PA_USEC_PER_MSEC;

double seconds(Clock::time_point t)
{
    return std::chrono::duration<double>(t.time_since_epoch()).count();
}

Clock::time_point timePoint(double s)
{
    return Clock::time_point(
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s)));
}

// The server stamps its answers with the wall clock; the steady clock is what the tests use.
// The two only part when the wall clock is set, so the pair read closest together serves.
double steadySeconds(const timeval& wall)
{
    double best = 1e9;
    double wallMinusSteady = 0;
    for (int i = 0; i < 3; ++i) {
        const double before = seconds(Clock::now());
        const double w =
            std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        const double after = seconds(Clock::now());
        if (after - before < best) {
            best = after - before;
            wallMinusSteady = w - (before + after) / 2;
        }
    }
    return double(wall.tv_sec) + double(wall.tv_usec) / 1e6 - wallMinusSteady;
}

} // namespace

struct MonitorRecorder::Shared
{
    // By the server's account, sample `index` played at offset + index / Rate.
    struct Answer
    {
        qint64 index;
        double offset;
    };

    std::mutex mutex;
    std::condition_variable grown;
    std::deque<std::int16_t> samples; // the last HistorySamples at most
    qint64 first = 0;                 // index of samples.front() since start()
    std::deque<Answer> answers;       // by index
    bool ended = false;

    qint64 delivered() const { return first + qint64(samples.size()); }

    void reset()
    {
        samples.clear();
        answers.clear();
        first = 0;
        ended = false;
    }

    // data null: a gap the server left in the stream, kept as silence so that the indexes
    // stay the server's.
    void append(const std::int16_t* data, qint64 n)
    {
        if (data)
            samples.insert(samples.end(), data, data + n);
        else
            samples.insert(samples.end(), std::size_t(n), 0);
        const qint64 excess = qint64(samples.size()) - HistorySamples;
        if (excess > 0) {
            samples.erase(samples.begin(), samples.begin() + excess);
            first += excess;
        }
        while (answers.size() > 1 && answers.front().index < first)
            answers.pop_front();
    }

    void answer(qint64 index, double playedAt)
    {
        const double offset = playedAt - double(index) / Rate;
        // Of answers about (nearly) the same sample, as when the server answers twice between
        // two of its cycles, only the one that waited least is kept: two bounds a few samples
        // apart would put a step into the dates.
        auto near = std::lower_bound(answers.begin(), answers.end(), index - MergeSpan,
                                     [](const Answer& x, qint64 v) { return x.index < v; });
        while (near != answers.end() && near->index <= index + MergeSpan) {
            if (near->offset <= offset)
                return;
            near = answers.erase(near);
        }
        const auto at = std::upper_bound(answers.begin(), answers.end(), index,
                                         [](qint64 v, const Answer& x) { return v < x.index; });
        answers.insert(at, Answer{index, offset});
    }

    // The smallest offset the server gave about answer j's sample and the quarter second
    // after it: the answer that waited least.
    double bound(std::size_t j) const
    {
        double offset = answers[j].offset;
        for (std::size_t k = j + 1;
             k < answers.size() && answers[k].index <= answers[j].index + DatingSpan; ++k)
            offset = std::min(offset, answers[k].offset);
        return offset;
    }

    // Steady seconds when sample n was played; no value before the server answered. Between
    // two answers the offset runs from one's bound to the other's, so that the dates have no
    // steps: the sample played at a given time is found to the sample.
    std::optional<double> playedAt(qint64 n) const
    {
        if (answers.empty())
            return std::nullopt;
        const auto it = std::lower_bound(answers.begin(), answers.end(), n,
                                         [](const Answer& x, qint64 v) { return x.index < v; });
        const auto j = std::size_t(it - answers.begin());
        double offset = 0;
        if (j == answers.size()) // not played yet when the server last answered
            offset = bound(j - 1);
        else if (j == 0 || it->index == n)
            offset = bound(j);
        else {
            const double f =
                double(n - answers[j - 1].index) / double(it->index - answers[j - 1].index);
            offset = bound(j - 1) + (bound(j) - bound(j - 1)) * f;
        }
        return offset + double(n) / Rate;
    }

    // The first sample played at or after t: in the future, or before what is kept (below
    // first) when t is.
    std::optional<qint64> indexAt(double t) const
    {
        if (answers.empty())
            return std::nullopt;
        const qint64 end = delivered();
        const double endAt = *playedAt(end);
        if (t >= endAt)
            return end + qint64(std::ceil((t - endAt) * Rate));
        const double firstAt = *playedAt(first);
        if (t <= firstAt)
            return first - qint64(std::floor((firstAt - t) * Rate));
        // Dates grow with the index, so a bisection finds it.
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

// The recording stream, served by the client library's own thread: its callbacks run there,
// with the library's lock held.
struct MonitorRecorder::Connection
{
    explicit Connection(Shared& s) : shared(s) {}
    ~Connection() { close(); }

    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool open(const QByteArray& device, QString& error)
    {
        loop = pa_threaded_mainloop_new();
        if (!loop) {
            error = QStringLiteral("no sound server client loop");
            return false;
        }
        context = pa_context_new(pa_threaded_mainloop_get_api(loop), "Korvane test recorder");
        pa_context_set_state_callback(context, &Connection::onContextState, this);
        // The server any client of the session finds: its default socket, or the one the
        // session names.
        if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
            pa_threaded_mainloop_start(loop) < 0) {
            error = QStringLiteral("cannot reach the sound server: %1")
                        .arg(QString::fromUtf8(pa_strerror(pa_context_errno(context))));
            return false;
        }
        pa_threaded_mainloop_lock(loop);
        const bool opened = connectStream(device, error);
        pa_threaded_mainloop_unlock(loop);
        return opened;
    }

    void close()
    {
        if (!loop)
            return;
        pa_threaded_mainloop_lock(loop);
        if (timer)
            pa_threaded_mainloop_get_api(loop)->time_free(timer);
        timer = nullptr;
        if (stream) {
            pa_stream_set_state_callback(stream, nullptr, nullptr);
            pa_stream_set_read_callback(stream, nullptr, nullptr);
            pa_stream_disconnect(stream);
            pa_stream_unref(stream);
            stream = nullptr;
        }
        if (context) {
            pa_context_set_state_callback(context, nullptr, nullptr);
            pa_context_disconnect(context);
            pa_context_unref(context);
            context = nullptr;
        }
        pa_threaded_mainloop_unlock(loop);
        pa_threaded_mainloop_stop(loop);
        pa_threaded_mainloop_free(loop);
        loop = nullptr;
    }

private:
    // With the loop's lock held.
    bool connectStream(const QByteArray& device, QString& error)
    {
        for (;;) {
            const pa_context_state_t state = pa_context_get_state(context);
            if (state == PA_CONTEXT_READY)
                break;
            if (!PA_CONTEXT_IS_GOOD(state)) {
                error = QStringLiteral("cannot reach the sound server: %1")
                            .arg(QString::fromUtf8(pa_strerror(pa_context_errno(context))));
                return false;
            }
            pa_threaded_mainloop_wait(loop);
        }
        auto cannotRecord = [&] {
            error = QStringLiteral("cannot record %1: %2")
                        .arg(QString::fromUtf8(device),
                             QString::fromUtf8(pa_strerror(pa_context_errno(context))));
            return false;
        };
        const pa_sample_spec format{PA_SAMPLE_S16LE, std::uint32_t(Rate), 1};
        stream = pa_stream_new(context, "Korvane test recorder", &format, nullptr);
        if (!stream) {
            error = QStringLiteral("no recording stream");
            return false;
        }
        pa_stream_set_state_callback(stream, &Connection::onStreamState, this);
        pa_stream_set_read_callback(stream, &Connection::onReadable, this);
        // A short latency makes the server hand over samples in small pieces as they are
        // played (a null sink otherwise renders seconds at once).
        pa_buffer_attr attr{};
        attr.maxlength = std::uint32_t(-1);
        attr.tlength = attr.prebuf = attr.minreq = std::uint32_t(-1);
        attr.fragsize = std::uint32_t(pa_usec_to_bytes(10 * PA_USEC_PER_MSEC, &format));
        if (pa_stream_connect_record(stream, device.constData(), &attr, PA_STREAM_ADJUST_LATENCY) <
            0) {
            return cannotRecord();
        }
        for (;;) {
            const pa_stream_state_t state = pa_stream_get_state(stream);
            if (state == PA_STREAM_READY)
                break;
            if (!PA_STREAM_IS_GOOD(state)) {
                return cannotRecord();
            }
            pa_threaded_mainloop_wait(loop);
        }
        timer = pa_context_rttime_new(context, pa_rtclock_now(), &Connection::onTimer, this);
        return true;
    }

    void ended()
    {
        std::lock_guard lock(shared.mutex);
        shared.ended = true;
        shared.grown.notify_all();
    }

    static void onContextState(pa_context* c, void* self)
    {
        auto* me = static_cast<Connection*>(self);
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(c)))
            me->ended();
        pa_threaded_mainloop_signal(me->loop, 0);
    }

    static void onStreamState(pa_stream* s, void* self)
    {
        auto* me = static_cast<Connection*>(self);
        if (!PA_STREAM_IS_GOOD(pa_stream_get_state(s)))
            me->ended();
        pa_threaded_mainloop_signal(me->loop, 0);
    }

    static void onReadable(pa_stream* s, size_t, void* self)
    {
        auto* me = static_cast<Connection*>(self);
        const void* data = nullptr;
        size_t bytes = 0;
        while (pa_stream_peek(s, &data, &bytes) == 0 && bytes > 0) {
            // The stream's queue hands over whole frames.
            const qint64 n = qint64(bytes) / FrameBytes;
            {
                std::lock_guard lock(me->shared.mutex);
                me->shared.append(static_cast<const std::int16_t*>(data), n);
                me->shared.grown.notify_all();
            }
            me->taken += n;
            pa_stream_drop(s);
        }
    }

    static void onTimer(pa_mainloop_api*, pa_time_event* e, const struct timeval*, void* self)
    {
        auto* me = static_cast<Connection*>(self);
        if (!me->asking && pa_stream_get_state(me->stream) == PA_STREAM_READY) {
            if (pa_operation* o = pa_stream_update_timing_info(me->stream, &onTiming, me)) {
                pa_operation_unref(o);
                me->asking = true;
            }
        }
        pa_context_rttime_restart(me->context, e, pa_rtclock_now() + AskEveryUs);
    }

    static void onTiming(pa_stream* s, int success, void* self)
    {
        auto* me = static_cast<Connection*>(self);
        me->asking = false;
        const pa_timing_info* t = success ? pa_stream_get_timing_info(s) : nullptr;
        // Unsynchronised, the library guesses the time from the reply's round trip, which a
        // starved client stretches.
        if (!t || t->write_index_corrupt || !t->synchronized_clocks)
            return;
        // What the library has not handed over yet is no part of the read index here.
        if (!t->read_index_corrupt)
            me->skew = t->read_index / FrameBytes - me->taken;
        // The sample the sink was playing as the server answered: what it had written into
        // the stream, plus what the source holds, less what the sink had rendered ahead.
        const double playing = double(t->write_index) / FrameBytes +
                               (double(t->source_usec) - double(t->sink_usec)) * double(Rate) / 1e6;
        const qint64 index = std::llround(playing) - me->skew;
        const double at = steadySeconds(t->timestamp);
        std::lock_guard lock(me->shared.mutex);
        me->shared.answer(index, at);
        me->shared.grown.notify_all();
    }

    Shared& shared;
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;
    pa_time_event* timer = nullptr;
    bool asking = false; // a timing query is on its way
    qint64 taken = 0;    // samples taken from the stream
    qint64 skew = 0;     // the server's index of our sample 0
};

MonitorRecorder::MonitorRecorder() : shared_(std::make_unique<Shared>()) {}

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
    {
        std::lock_guard lock(shared_->mutex);
        shared_->reset();
    }
    connection_ = std::make_unique<Connection>(*shared_);
    if (!connection_->open(device.toUtf8(), error_)) {
        stop();
        return false;
    }

    // Samples flow once the server has switched the sink to the latency asked for.
    std::unique_lock lock(shared_->mutex);
    const bool flowing = shared_->grown.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        return shared_->ended || (shared_->delivered() >= Rate / 10 && !shared_->answers.empty());
    });
    if (!flowing || shared_->ended) {
        lock.unlock();
        error_ = QStringLiteral("no samples from %1 within %2 ms").arg(device).arg(timeoutMs);
        stop();
        return false;
    }
    return true;
}

void MonitorRecorder::stop()
{
    connection_.reset();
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
                // Dated by the server's answers about the samples after it, which may still
                // be on their way.
                shared_->grown.wait_until(lock, deadline, [&] {
                    return shared_->ended || (shared_->delivered() >= *onset + DatingSpan &&
                                              shared_->answers.back().index >= *onset + DatingSpan);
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
