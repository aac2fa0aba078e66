#pragma once

// What the test sink plays, recorded off its monitor with parec, and when each sample was
// played (steady clock).

#include <QString>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace korvane::e2e {

// Records the test sink's monitor as 16-bit mono samples. It runs from start() on, read by a
// thread of its own so that nothing piles up while a test waits for something else, and so
// that the sound server's start-up of a new recording stream (which can take a couple of
// seconds on an idle null sink) lies before what is measured.
//
// Dating: parec asks for 10 ms of latency, so the server hands samples over about every
// 10 ms as the sink takes them (without it a null sink renders and hands over seconds at
// once). The sink's clock and the steady clock are the same monotonic clock, so sample n
// was played at offset + n / Rate; the offset is the smallest (arrival - end / Rate) of the
// piece that brought sample n and those of the quarter second after it (end: the index after
// a piece's last sample), the piece that waited least on the way to this process. Pieces
// before n do not count: where the monitor dropped sound they would date n early. That is
// the time the sink took the sample, as a sound card's buffer would. Against the position
// GStreamer's pulsesink reports for a tone of its own (tests/e2e/test_recorder_e2e.cpp) an
// onset is dated 1-12 ms early on PulseAudio (median 3), whose null sink renders up to one
// latency ahead, and from 2 ms early to 6 ms late on PipeWire.
class MonitorRecorder
{
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int Rate = 44100;

    MonitorRecorder();
    ~MonitorRecorder();

    MonitorRecorder(const MonitorRecorder&) = delete;
    MonitorRecorder& operator=(const MonitorRecorder&) = delete;

    // source: a PulseAudio source; default "$KORVANE_TEST_SINK.monitor". Waits until samples
    // flow (bounded).
    bool start(const QString& source = {}, int timeoutMs = 10000);
    void stop();
    QString error() const { return error_; }

    // The next ms of sound from now on. Returns fewer samples when the recorder does not
    // deliver them within ms + slackMs.
    std::vector<float> record(int ms, int slackMs = 5000);

    // Samples with the time the first of them was played.
    struct Take
    {
        std::vector<float> samples;
        Clock::time_point start;
        Clock::time_point at(std::size_t i) const
        {
            return start + std::chrono::duration_cast<Clock::duration>(
                               std::chrono::duration<double>(double(i) / Rate));
        }
    };
    // As record(), dated.
    Take take(int ms, int slackMs = 5000);
    // The sound played from `from` on, for ms (from the recent past, or waiting for it).
    // Empty when those samples are gone (older than a minute) or not delivered in time.
    Take played(Clock::time_point from, int ms, int slackMs = 5000);

    // When the tone at hz began, the first time from `from` on: the first sample of the
    // first sound over the silence before it, in the first 20 ms that carry the tone.
    // Waits (bounded by timeoutMs from now) for it to be played.
    std::optional<Clock::time_point> onsetOf(double hz, Clock::time_point from, int timeoutMs);

private:
    struct Shared;
    void readLoop(int fd);

    std::shared_ptr<Shared> shared_;
    std::thread reader_;
    qint64 pid_ = -1;
    QString error_;
};

} // namespace korvane::e2e
