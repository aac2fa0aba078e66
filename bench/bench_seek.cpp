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
// stdout, every run on stderr; spread is how much the recording's delivery wandered (see
// SinkRecording.h).
//
// The recording, its clock and the tone detection are in SinkRecording.h: the first 50 ms
// window whose energy is at least 95 % 880 Hz marks the new position's sound.

#include "SinkRecording.h"
#include "gstdevice/GstMediaDevice.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace bench;

constexpr double Low = 440;
constexpr double High = 880;

[[noreturn]] void usage()
{
    std::fprintf(stderr, "usage: bench_seek device [-n RUNS] FILE\n"
                         "       bench_seek drag [-n RUNS] WINDOW\n");
    std::exit(2);
}

int report(const std::vector<double>& times, Recorder& rec)
{
    const auto s = summarize(times);
    if (!s)
        return 1;
    std::printf("%.1f %.1f %.1f %.1f\n", s->median, s->min, s->max, rec.spread());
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
        const std::vector<std::string> clickOne{"sleep", "0.1", "click", "1", "sleep", "0.2"};
        for (int r = -1; r < runs; ++r) {
            // Previous (back to the start, stopped), then Play.
            xdo({at(w, PreviousClick.x(), PreviousClick.y(), clickOne),
                 at(w, PlayClick.x(), PlayClick.y(), clickOne)});
            if (!waitForTone(rec, nowMs(), Low, 5000, idle)) {
                std::fprintf(stderr, "bench_seek: 440 Hz not heard after Previous and Play\n");
                ++failures;
                continue;
            }
            sleepMs(1300); // the window's timer has put the thumb near the left end
            // Take the thumb, move it within the first half, then one move to about four
            // fifths and the release.
            grabThumb(w, {55, 65, 75});
            const auto released = releaseThumb(w);
            const double up = released ? released->first : nowMs();
            const double took = released ? released->second : 0;
            const auto heard = waitForTone(rec, up - took - 300, High, 5000, idle);
            if (!heard) {
                std::fprintf(stderr, "bench_seek: 880 Hz not heard after the drag\n");
                ++failures;
                continue;
            }
            std::fprintf(stderr, "bench_seek: drag %s: %.1f ms (last xdotool took %.1f ms)\n",
                         r < 0 ? "warm-up" : "run", *heard - up, took);
            if (r >= 0)
                times.push_back(*heard - up);
        }
    }
    if (failures > 0)
        std::fprintf(stderr, "bench_seek: %d runs failed\n", failures);
    return report(times, rec);
}
