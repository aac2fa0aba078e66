#pragma once

// What the test sink plays, recorded off its monitor through the sound server's own client
// library, and when each sample was played (steady clock).

#include <QString>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace korvane::e2e {

// Records the test sink's monitor as 16-bit mono samples. It runs from start() on, read by a
// thread of its own so that nothing piles up while a test waits for something else, and so
// that the sound server's start-up of a new recording stream (which can take a couple of
// seconds on an idle null sink) lies before what is measured.
//
// Dating: the server is asked for its timing every 10 ms. Each answer says, by the server's
// clock, which sample of the stream the sink was playing as it answered: what it had written
// into the stream, less what the sink had rendered ahead (the account that dates a playback
// stream's position too). Gaps the server leaves in the stream are kept as silence, so the
// recording's indexes stay the server's. The sink's clock and the steady clock are the same
// monotonic clock, so sample n was played at offset + n / Rate. An answer can only be late
// (the server noted the stream, then answered a little later), so the offset near an answer
// is the smallest of those about its sample and the quarter second after; between answers it
// runs from one to the next. A starved test (or its reader) then only hears the sound late,
// never dates it late: the answers carry the time they were made, not the time they came in.
// The offsets agree to 0.05 ms on PulseAudio and to about 4 ms on PipeWire (whose answers
// move in steps of its graph's cycle), loaded or not. Against the position GStreamer's
// pulsesink reports for a tone of its own (tests/e2e/test_recorder_e2e.cpp) an onset is
// dated from 10 ms early to 2 ms late on PulseAudio (median 0) and from 5 ms early to 9 ms
// late on PipeWire (median 2); with the machine loaded far beyond its cores that position
// strays further, up to 18 ms late and 21 ms early.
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
    struct Connection;

    std::unique_ptr<Shared> shared_;
    std::unique_ptr<Connection> connection_;
    QString error_;
};

} // namespace korvane::e2e
