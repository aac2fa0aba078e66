// The measurements the tests judge sound by, on synthetic buffers.

#include "support/SoundAnalysis.h"

#include <QTest>
#include <cmath>
#include <numbers>
#include <random>

using namespace korvane::e2e;

namespace {

// One second is 44100 samples, which puts the bins of a plain Fourier transform of it 1 Hz apart.
constexpr int Rate = 44100;

// One sine of a test signal. The amplitude is its peak, not its RMS: 0.5 here means an RMS of
// about 0.354.
struct Tone
{
    double hz;
    double amplitude;
};

// Adds up the tones sample by sample, with uniform noise between -noise and noise on top. Nothing
// is clipped, so rows keep their sums within 1.0 themselves. No tones and no noise give a buffer
// of zeros of the full length, not an empty one.
std::vector<float> mix(const std::vector<Tone>& tones, int ms, double noise = 0, int rate = Rate)
{
    // 200 ms at 44100 Hz gives 44100 * 200 / 1000 = 8820 samples; a fraction of a sample is cut
    // off.
    std::vector<float> s(size_t(rate) * ms / 1000);
    // The fixed seed repeats the same noise on each run, so a row near a limit cannot pass and
    // fail by turns.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> uniform(-noise, noise);
    for (size_t i = 0; i < s.size(); ++i) {
        double v = noise > 0 ? uniform(random) : 0;
        // The phase of 0.3 starts the sines off their zero crossing, so a measurement that only
        // works for phase 0 shows up.
        for (const auto& t : tones)
            v += t.amplitude * std::sin(2 * std::numbers::pi * t.hz * double(i) / rate + 0.3);
        s[i] = float(v);
    }
    return s;
}

} // namespace

// QFETCH and addColumn carry values through QVariant, which needs the type declared. The macro
// specializes a global template, so it stands outside the unnamed namespace and before the first
// use.
Q_DECLARE_METATYPE(std::vector<Tone>)

class TestSoundAnalysis : public QObject
{
    Q_OBJECT

private slots:
    void rmsOfKnownSignals()
    {
        // An empty buffer has to give 0, not the NaN of 0 / 0.
        QCOMPARE(rms({}), 0.0);
        QCOMPARE(rms(std::vector<float>(1000, 0.0f)), 0.0);
        // A constant negative signal shows that the sign drops out: the root of the mean of
        // (-0.25)² is 0.25.
        QVERIFY(std::abs(rms(std::vector<float>(1000, -0.25f)) - 0.25) < 1e-6);
        // A sine's RMS is its amplitude over sqrt(2).
        QVERIFY(std::abs(rms(mix({{440, 0.5}}, 1000)) - 0.5 / std::sqrt(2.0)) < 1e-3);
    }

    // Qt Test runs toneAmplitude() once for each row here; the column names must match its QFETCH
    // names.
    void toneAmplitude_data()
    {
        QTest::addColumn<std::vector<Tone>>("tones");
        QTest::addColumn<double>("askedHz");
        QTest::addColumn<double>("expected");
        QTest::addColumn<double>("tolerance");

        QTest::newRow("the tone itself") << std::vector<Tone>{{440, 0.5}} << 440.0 << 0.5 << 0.01;
        QTest::newRow("between FFT bins")
            << std::vector<Tone>{{443.7, 0.3}} << 443.7 << 0.3 << 0.01;
        QTest::newRow("one of two tones")
            << std::vector<Tone>{{440, 0.2}, {1000, 0.6}} << 440.0 << 0.2 << 0.01;
        QTest::newRow("a strong neighbour does not leak")
            << std::vector<Tone>{{880, 0.8}} << 440.0 << 0.0 << 0.005;
        // 20 Hz away, an amplitude of 0.8 may leave at most 0.005 at 440 Hz.
        QTest::newRow("near but not at the tone")
            << std::vector<Tone>{{460, 0.8}} << 440.0 << 0.0 << 0.005;
        QTest::newRow("nothing") << std::vector<Tone>{} << 440.0 << 0.0 << 1e-9;
    }

    void toneAmplitude()
    {
        QFETCH(std::vector<Tone>, tones);
        QFETCH(double, askedHz);
        QFETCH(double, expected);
        QFETCH(double, tolerance);
        // Written with its namespace because the slot of the same name hides the function inside
        // this class.
        const double got = korvane::e2e::toneAmplitude(mix(tones, 1000), Rate, askedHz);
        QVERIFY2(std::abs(got - expected) <= tolerance,
                 qPrintable(QStringLiteral("amplitude %1, expected %2").arg(got).arg(expected)));
    }

    void dominantFrequency_data()
    {
        QTest::addColumn<std::vector<Tone>>("tones");
        QTest::addColumn<int>("ms");
        QTest::addColumn<double>("noise");
        QTest::addColumn<double>("expected");

        QTest::newRow("440 Hz, 1 s") << std::vector<Tone>{{440, 0.5}} << 1000 << 0.0 << 440.0;
        QTest::newRow("440 Hz, 0.2 s") << std::vector<Tone>{{440, 0.5}} << 200 << 0.0 << 440.0;
        // At 500 ms plain transform bins are 2 Hz apart, so 1234.5 Hz falls between 1234 and 1236.
        QTest::newRow("off-grid 1234.5 Hz")
            << std::vector<Tone>{{1234.5, 0.5}} << 500 << 0.0 << 1234.5;
        QTest::newRow("the louder of two")
            << std::vector<Tone>{{440, 0.2}, {660, 0.4}} << 1000 << 0.0 << 660.0;
        QTest::newRow("440 Hz in noise") << std::vector<Tone>{{440, 0.3}} << 1000 << 0.3 << 440.0;
        QTest::newRow("low 60 Hz") << std::vector<Tone>{{60, 0.5}} << 1000 << 0.0 << 60.0;
    }

    void dominantFrequency()
    {
        QFETCH(std::vector<Tone>, tones);
        QFETCH(int, ms);
        QFETCH(double, noise);
        QFETCH(double, expected);
        const double got = korvane::e2e::dominantFrequency(mix(tones, ms, noise), Rate);
        QVERIFY2(std::abs(got - expected) <= 2.0,
                 qPrintable(QStringLiteral("%1 Hz, expected %2 Hz").arg(got).arg(expected)));
    }

    void dominantFrequencyOfNothing()
    {
        // With no samples, or only zeros, there is no peak to name, and the answer is 0 Hz.
        QCOMPARE(korvane::e2e::dominantFrequency({}, Rate), 0.0);
        QCOMPARE(korvane::e2e::dominantFrequency(std::vector<float>(4410, 0.0f), Rate), 0.0);
    }

    // Heard and silent are not opposites: a row may be neither, as with another tone, noise or a
    // tone too faint to count. None is both.
    void hearing_data()
    {
        QTest::addColumn<std::vector<Tone>>("tones");
        QTest::addColumn<double>("noise");
        QTest::addColumn<bool>("heard");
        QTest::addColumn<bool>("silent");

        QTest::newRow("clear 440") << std::vector<Tone>{{440, 0.5}} << 0.0 << true << false;
        QTest::newRow("quiet but clear 440")
            << std::vector<Tone>{{440, 0.05}} << 0.0 << true << false;
        QTest::newRow("440 over some noise")
            << std::vector<Tone>{{440, 0.4}} << 0.1 << true << false;
        QTest::newRow("440 with a quiet overtone")
            << std::vector<Tone>{{440, 0.4}, {880, 0.1}} << 0.0 << true << false;
        QTest::newRow("too faint to count")
            << std::vector<Tone>{{440, 0.005}} << 0.0 << false << false;
        QTest::newRow("another tone") << std::vector<Tone>{{1000, 0.5}} << 0.0 << false << false;
        QTest::newRow("a neighbouring tone")
            << std::vector<Tone>{{470, 0.5}} << 0.0 << false << false;
        // The 440 Hz tone has power 0.2² / 2 = 0.02 against 0.125 for the other, about 14% of the
        // whole.
        QTest::newRow("440 drowned by a louder tone")
            << std::vector<Tone>{{440, 0.2}, {300, 0.5}} << 0.0 << false << false;
        QTest::newRow("440 buried in noise")
            << std::vector<Tone>{{440, 0.05}} << 0.8 << false << false;
        QTest::newRow("noise only") << std::vector<Tone>{} << 0.3 << false << false;
        QTest::newRow("digital silence") << std::vector<Tone>{} << 0.0 << false << true;
        // Together with the 0.005 tone above, which is not silent, this row brackets the limit for
        // silence.
        QTest::newRow("hiss under the threshold") << std::vector<Tone>{} << 0.002 << false << true;
        QTest::newRow("a faint tone is not silence")
            << std::vector<Tone>{{440, 0.01}} << 0.0 << false << false;
    }

    void hearing()
    {
        QFETCH(std::vector<Tone>, tones);
        QFETCH(double, noise);
        QFETCH(bool, heard);
        QFETCH(bool, silent);
        // Both verdicts are taken from the same samples, so a row pins them down together.
        const auto samples = mix(tones, 1000, noise);
        const auto verdict = measure(samples, Rate, 440);
        QVERIFY2(hears(verdict, 440) == heard, qPrintable(verdict.describe()));
        QVERIFY2(isSilent(samples) == silent, qPrintable(verdict.describe()));
    }

    void hearingThroughALossyMonitor()
    {
        // A recording that lost 2 ms of every 37 ms (the tone's phase jumps each time) is
        // still the tone, and still not another one.
        for (const double hz : {440.0, 1000.0}) {
            // 1100 ms, not 1000, because the cuts use up more than they keep: 29 rounds of 1631
            // samples read up to 47299 of the 48510 here.
            const auto whole = mix({{hz, 0.5}}, 1100);
            std::vector<float> lossy;
            const size_t piece = Rate * 37 / 1000;
            const size_t lost = Rate / 500;
            // Each round skips the first 88 of 1631 samples and keeps 1543. At 440 Hz the gap is
            // about 0.88 of a cycle, which breaks the phase at each joint.
            for (size_t at = 0; lossy.size() < size_t(Rate); at += piece)
                lossy.insert(lossy.end(), whole.begin() + std::ptrdiff_t(at + lost),
                             whole.begin() + std::ptrdiff_t(at + piece));
            const auto verdict = measure(lossy, Rate, 440);
            QVERIFY2(hears(verdict, 440) == (hz == 440.0), qPrintable(verdict.describe()));
        }
    }

    // The share is one of power, so it does not depend on how loud the recording is as a whole.
    void measureReportsTheToneShare()
    {
        const auto pure = measure(mix({{440, 0.5}}, 1000), Rate, 440);
        QVERIFY2(pure.toneShare > 0.95, qPrintable(pure.describe()));
        // Equal power in two tones: each carries half.
        const auto half = measure(mix({{440, 0.5}, {1000, 0.5}}, 1000), Rate, 440);
        QVERIFY2(std::abs(half.toneShare - 0.5) < 0.05, qPrintable(half.describe()));
        // Silence has no power to divide by; the share has to come out as 0 there, not NaN.
        const auto none = measure(std::vector<float>(44100, 0.0f), Rate, 440);
        QCOMPARE(none.toneShare, 0.0);
    }
};

// Runs on a QCoreApplication, so these tests need no display.
QTEST_GUILESS_MAIN(TestSoundAnalysis)
#include "test_sound_analysis.moc"
