// How long GstMediaDevice takes to open and to close a file, on the real sound output.
//
//   bench_open [-n RUNS] [--timeout MS] [--pause MS] [--remote] FILE...
//
// --pause: the time between a close and the next open (default none), as a user leaves it.
// --remote: the device as the program has it, in the media helper behind RemoteMediaDevice;
// the sizes are then the helper's, where the pipeline lives.
// Per file: one warm-up open and close, then RUNS timed ones. Prints one tab-separated line
// per file (times in ms); the first line, starting with '#', names the columns. The last four
// columns but one are this process's Threads and VmRSS (kB, /proc/self/status) before the first
// open and while the first (warm-up) file is open, then the time of that warm-up open and the
// VmRSS while the last timed open is open: run one file per process to see what an open adds.
// Then VmRSS and PSS (kB, /proc/PID/smaps_rollup) while the second open (the first timed one)
// is open, and PSS while the last is open.

#include "device/GstMediaDevice.h"
#include "device/KeptSynth.h"
#include "mediahost/RemoteMediaDevice.h"

#include <QApplication>
#include <QStringList>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Stats
{
    double median = 0;
    double min = 0;
    double max = 0;
};

Stats summarise(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    Stats s;
    s.median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    s.min = values.front();
    s.max = values.back();
    return s;
}

struct ProcessSize
{
    long threads = 0;
    long rssKb = 0;
    long pssKb = 0;
};

ProcessSize processSize(pid_t pid = 0)
{
    ProcessSize size;
    std::ifstream status(pid > 0 ? "/proc/" + std::to_string(pid) + "/status"
                                 : std::string("/proc/self/status"));
    std::string key;
    while (status >> key) {
        if (key == "Threads:")
            status >> size.threads;
        else if (key == "VmRSS:")
            status >> size.rssKb;
        status.ignore(1 << 20, '\n');
    }
    std::ifstream rollup(pid > 0 ? "/proc/" + std::to_string(pid) + "/smaps_rollup"
                                 : std::string("/proc/self/smaps_rollup"));
    while (rollup >> key) {
        if (key == "Pss:") {
            rollup >> size.pssKb;
            break;
        }
        rollup.ignore(1 << 20, '\n');
    }
    return size;
}

[[noreturn]] void usage()
{
    std::fprintf(stderr,
                 "usage: bench_open [-n RUNS] [--timeout MS] [--pause MS] [--remote] FILE...\n");
    std::exit(2);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv); // the device reads its bus through the event loop

    int runs = 9;
    // Longer than the program's own limit, so that a slow open is measured, not cut short.
    int timeoutMs = 30000;
    int pauseMs = 0;
    QStringList files;
    bool remote = false;
    const QStringList args = QCoreApplication::arguments().mid(1);
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        if ((arg == QLatin1String("-n") || arg == QLatin1String("--timeout") ||
             arg == QLatin1String("--pause")) &&
            i + 1 < args.size()) {
            bool ok = false;
            const int value = args[++i].toInt(&ok);
            if (!ok || value < (arg == QLatin1String("--pause") ? 0 : 1))
                usage();
            (arg == QLatin1String("-n")        ? runs
             : arg == QLatin1String("--pause") ? pauseMs
                                               : timeoutMs) = value;
        } else if (arg == QLatin1String("--remote")) {
            remote = true;
        } else if (arg.startsWith(u'-')) {
            usage();
        } else {
            files << arg;
        }
    }
    if (files.isEmpty())
        usage();

    // No VideoOutput: the device sends pictures to a clocked fakesink.
    std::unique_ptr<MediaDevice> owned;
    RemoteMediaDevice* helper = nullptr;
    if (remote) {
        auto made = std::make_unique<RemoteMediaDevice>(RemoteDeviceOptions{
            GstDeviceOptions{{}, {}, timeoutMs}, QStringLiteral(KORVANE_MEDIA_HELPER)});
        helper = made.get();
        helper->start();
        QThread::sleep(1); // the helper starts GStreamer, as it does at the program's start
        owned = std::move(made);
    } else {
        // With the MIDI decoder the helper offers.
        GstMediaDevice::prepare().join();
        keptsynth::install();
        owned = std::make_unique<GstMediaDevice>(GstDeviceOptions{{}, {}, timeoutMs});
    }
    MediaDevice& device = *owned;
    const auto sizeNow = [helper] { return processSize(helper ? helper->helperPid() : 0); };

    std::printf("# file\truns\topen_median_ms\topen_min_ms\topen_max_ms"
                "\tclose_median_ms\tclose_min_ms\tclose_max_ms"
                "\tthreads_before\trss_before_kb\tthreads_open\trss_open_kb"
                "\tfirst_open_ms\trss_later_kb\trss_second_kb\tpss_second_kb\tpss_later_kb\n");
    const ProcessSize before = sizeNow();
    ProcessSize open;
    ProcessSize second;
    ProcessSize later;
    bool first = true;
    double firstOpenMs = 0;
    int failures = 0;
    for (const QString& file : files) {
        std::vector<double> opens;
        std::vector<double> closes;
        try {
            // The first open pays for loading plugins and meeting the sound server.
            const auto warmUp = Clock::now();
            device.open(file);
            if (first) {
                firstOpenMs = msSince(warmUp);
                // Let the streaming and sound-server threads come up, as they do while playing.
                QCoreApplication::processEvents();
                open = sizeNow();
                first = false;
            }
            device.close();
            const auto pause = [pauseMs] {
                const auto end = Clock::now() + std::chrono::milliseconds(pauseMs);
                while (Clock::now() < end)
                    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            };
            for (int i = 0; i < runs; ++i) {
                pause();
                auto start = Clock::now();
                device.open(file);
                opens.push_back(msSince(start));
                QCoreApplication::processEvents();
                if (i == 0)
                    second = sizeNow();
                if (i == runs - 1)
                    later = sizeNow();
                start = Clock::now();
                device.close();
                closes.push_back(msSince(start));
                QCoreApplication::processEvents();
            }
        } catch (const EMCIDeviceError& e) {
            std::fprintf(stderr, "bench_open: %s: %s\n", qPrintable(file), e.what());
            ++failures;
            continue;
        }
        const Stats o = summarise(opens);
        const Stats c = summarise(closes);
        std::printf(
            "%s\t%d\t%.1f\t%.1f\t%.1f\t%.1f\t%.1f\t%.1f\t%ld\t%ld\t%ld\t%ld\t%.1f\t%ld\t%ld\t%ld"
            "\t%ld\n",
            qPrintable(file), runs, o.median, o.min, o.max, c.median, c.min, c.max, before.threads,
            before.rssKb, open.threads, open.rssKb, firstOpenMs, later.rssKb, second.rssKb,
            second.pssKb, later.pssKb);
        std::fflush(stdout);
    }
    return failures == 0 ? 0 : 1;
}
