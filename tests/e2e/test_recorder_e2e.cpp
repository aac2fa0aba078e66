// The recorder's dates against another clock: GStreamer's pulsesink plays a tone into the test
// sink and says, from the sound server's timing, when its first sample played; the recorder,
// listening on the sink's monitor, must date the tone's onset to the same moment.

#include "support/Desktop.h"

#include <QTest>
#include <algorithm>
#include <gst/gst.h>
#include <memory>

using namespace korvane::e2e;
using Clock = MonitorRecorder::Clock;

namespace {

// What a user would take for "at once" is well over this; it is how exactly the tests see it.
constexpr double ToleranceMs = 20;

struct PipelineDeleter
{
    void operator()(GstElement* e) const
    {
        gst_element_set_state(e, GST_STATE_NULL);
        gst_object_unref(e);
    }
};
using Pipeline = std::unique_ptr<GstElement, PipelineDeleter>;

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

} // namespace

class TestRecorderE2E : public QObject
{
    Q_OBJECT

    MonitorRecorder recorder;

private slots:
    void initTestCase()
    {
        KORVANE_REQUIRE_DESKTOP();
        gst_init(nullptr, nullptr);
        QVERIFY2(recorder.start(), qPrintable(recorder.error()));
    }

    void datesAToneAsTheSinkPlaysIt_data()
    {
        QTest::addColumn<double>("hz");
        QTest::addColumn<int>("latencyUs"); // pulsesink's latency-time: how far ahead it writes
        QTest::newRow("440 Hz, 10 ms pieces") << 440.0 << 10000;
        QTest::newRow("1 kHz, 10 ms pieces") << 1000.0 << 10000;
        QTest::newRow("440 Hz, 50 ms pieces") << 440.0 << 50000;
    }
    void datesAToneAsTheSinkPlaysIt()
    {
        QFETCH(double, hz);
        QFETCH(int, latencyUs);
        // The tone begins a little after the stream: pulsesink drops what is already late
        // when it starts, which would clip the tone's first milliseconds and start it later
        // than its position says. Dropped silence is not heard.
        constexpr auto LeadIn = std::chrono::milliseconds(100);
        const QString description =
            QStringLiteral("audiotestsrc wave=sine freq=%1 volume=0.5 num-buffers=150 "
                           "samplesperbuffer=441 timestamp-offset=%4 ! "
                           "audio/x-raw,rate=44100,channels=1 ! "
                           "pulsesink name=out device=%2 latency-time=%3 buffer-time=200000")
                .arg(hz)
                .arg(qEnvironmentVariable("KORVANE_TEST_SINK"))
                .arg(latencyUs)
                .arg(std::chrono::nanoseconds(LeadIn).count());
        GError* error = nullptr;
        Pipeline pipeline(gst_parse_launch(description.toUtf8().constData(), &error));
        QVERIFY2(pipeline && !error, error ? error->message : "no pipeline");

        // Silence before the tone, so that its onset is sharp.
        QVERIFY(isSilent(recorder.record(300)));
        const Clock::time_point before = Clock::now();
        gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
        QCOMPARE(gst_element_get_state(pipeline.get(), nullptr, nullptr, 10 * GST_SECOND),
                 GST_STATE_CHANGE_SUCCESS);

        // The sink's position is the playing sample's time, by the server's account: the
        // stream's time 0 played that long before, the tone's first sample LeadIn after it.
        // A reading is dated halfway through its query; only the quickest queries count (a
        // test thread preempted in one would date it off), and of those the median.
        struct Reading
        {
            Clock::duration took;
            Clock::time_point start;
        };
        std::vector<Reading> readings;
        for (int i = 0; i < 40; ++i) {
            QTest::qWait(10);
            gint64 position = 0;
            const Clock::time_point asked = Clock::now();
            const bool known =
                gst_element_query_position(pipeline.get(), GST_FORMAT_TIME, &position);
            const Clock::time_point answered = Clock::now();
            if (known && position > 0)
                readings.push_back({answered - asked, asked + (answered - asked) / 2 -
                                                          std::chrono::nanoseconds(position)});
        }
        QVERIFY(readings.size() > 10);
        std::sort(readings.begin(), readings.end(),
                  [](const Reading& a, const Reading& b) { return a.took < b.took; });
        std::vector<Clock::time_point> starts;
        for (std::size_t i = 0; i < 10; ++i)
            starts.push_back(readings[i].start);
        std::sort(starts.begin(), starts.end());
        const Clock::time_point reference = starts[starts.size() / 2] + LeadIn;

        const auto onset = recorder.onsetOf(hz, before, 5000);
        QVERIFY2(onset, "the tone was not heard");
        const double errorMs = ms(*onset - reference);
        qInfo("%s: started %.1f ms after Play, dated %+.1f ms from the sink's position "
              "(whose readings spread over %.1f ms)",
              qPrintable(qEnvironmentVariable("KORVANE_SOUND_SERVER", QStringLiteral("?"))),
              ms(reference - before), errorMs, ms(starts.back() - starts.front()));
        QVERIFY2(std::abs(errorMs) <= ToleranceMs,
                 qPrintable(QStringLiteral("onset dated %1 ms from the sink's own time")
                                .arg(errorMs, 0, 'f', 1)));

        // What played around the onset, looked up by time: silence, then the tone (away from
        // the onset by more than the dates' spread).
        const Clock::time_point from = *onset - std::chrono::milliseconds(100);
        const MonitorRecorder::Take around = recorder.played(from, 200);
        QCOMPARE(around.samples.size(), std::size_t(MonitorRecorder::Rate / 5));
        QVERIFY(std::abs(ms(around.start - from)) < 1);
        constexpr std::ptrdiff_t Margin = MonitorRecorder::Rate / 50; // 20 ms
        const auto half = around.samples.begin() + std::ptrdiff_t(around.samples.size() / 2);
        const std::vector<float> earlier(around.samples.begin(), half - Margin);
        const std::vector<float> later(half + Margin, around.samples.end());
        QVERIFY2(isSilent(earlier), qPrintable(QString::number(rms(earlier))));
        const SoundVerdict tone = measure(later, MonitorRecorder::Rate, hz);
        QVERIFY2(hears(tone, hz), qPrintable(tone.describe()));

        // Let the tone end before the next row.
        gst_element_set_state(pipeline.get(), GST_STATE_NULL);
        QVERIFY(waitUntil([&] { return isSilent(recorder.record(100)); }, 5000));
    }

    void cleanupTestCase() { recorder.stop(); }
};

QTEST_GUILESS_MAIN(TestRecorderE2E)
#include "test_recorder_e2e.moc"
