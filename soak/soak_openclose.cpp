// Opens and closes a .wav, a .mid and an .avi on the real media device, over and over,
// watching the process for what it keeps: resident memory, descriptors, threads.
//
//   soak_openclose [-n CYCLES] [--every N] [--fakesinks]
//
// One cycle opens and closes each of the three files once. Samples are taken before the
// first cycle and every N cycles (default 50); the first N cycles are the warm-up (caches,
// the plugin registry, the sound server's context). Exits 1 when the growth from the first
// sample after the warm-up to the last exceeds the bounds in SoakSampler.h (VmRSS +20 MB,
// descriptors +8, threads +4), or when any open fails.
// Default sinks are the program's own: the sound server and a video window; --fakesinks uses
// clocked fakesinks for both.

#include "SoakSampler.h"
#include "gstdevice/GstMediaDevice.h"
#include "playback/VideoWindow.h"
#include "support/MediaFixtures.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Lets queued notices, frames and deferred deletions run, as the event loop would between
// the user's actions.
void settle()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv); // the device reads its bus through the event loop

    long cycles = 1000;
    long every = 50;
    bool fakeSinks = false;
    soak::readArguments(argc, argv, "soak_openclose [-n CYCLES] [--every N] [--fakesinks]",
                        {{"-n", &cycles}, {"--every", &every}}, {{"--fakesinks", &fakeSinks}});

    VideoWindow video;
    auto device = fakeSinks
                      ? std::make_unique<GstMediaDevice>(GstDeviceOptions{"fakesink", "fakesink"})
                      : std::make_unique<GstMediaDevice>(GstDeviceOptions{}, &video);

    QTemporaryDir media;
    const std::vector<QString> files = {
        fixtures::writeSineWav(media.filePath(QStringLiteral("tone.wav")), {{440, 1000}}),
        fixtures::writeMidi(media.filePath(QStringLiteral("notes.mid")), 4, 250),
        fixtures::writeAvi(media.filePath(QStringLiteral("clip.avi")), 1000, 160, 120),
    };
    for (const QString& file : files) {
        if (file.isEmpty()) {
            std::fprintf(stderr, "soak_openclose: could not write the media in %s\n",
                         qPrintable(media.path()));
            return 1;
        }
    }

    std::printf("soak_openclose: %ld cycles of .wav, .mid and .avi on %s, a sample every %ld\n",
                cycles, fakeSinks ? "fakesinks" : "the real outputs", every);
    soak::printHeader("cycle", false);
    std::vector<soak::Sample> samples{soak::takeSample(0)};
    soak::printSample(samples.back());

    long failures = 0;
    std::vector<qint64> spentNs(files.size(), 0);
    for (long cycle = 1; cycle <= cycles; ++cycle) {
        for (std::size_t f = 0; f < files.size(); ++f) {
            const QString& file = files[f];
            QElapsedTimer spent;
            spent.start();
            try {
                device->open(file);
            } catch (const EMCIDeviceError& e) {
                if (++failures <= 5)
                    std::fprintf(stderr, "cycle %ld: %s\n", cycle, qPrintable(e.message()));
            }
            settle();
            device->close();
            settle();
            spentNs[f] += spent.nsecsElapsed();
        }
        if (cycle % every == 0 || cycle == cycles) {
            samples.push_back(soak::takeSample(cycle));
            soak::printSample(samples.back());
        }
    }

    for (std::size_t f = 0; f < files.size(); ++f)
        std::printf("%-9s %7.1f ms an open and close\n", qPrintable(QFileInfo(files[f]).fileName()),
                    static_cast<double>(spentNs[f]) / 1e6 / static_cast<double>(cycles));
    const bool within = soak::judgeGrowth(samples, 1, soak::Bounds{});
    if (failures > 0)
        std::printf("%ld opens failed\n", failures);
    std::printf("soak_openclose: %s\n", within && failures == 0 ? "passed" : "FAILED");
    return within && failures == 0 ? 0 : 1;
}
