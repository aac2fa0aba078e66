// The player window over the real media device, repeat box ticked, looping a 0.3 s wave for
// a long time, watching the process: resident memory, descriptors, threads, and the loops
// that came to their end.
//
//   soak_repeat [-d SECONDS] [--every SECONDS] [--warmup SECONDS] [--fakesinks]
//
// Runs for SECONDS (default 600), a sample every --every seconds (default 30). The first
// sample at or after --warmup seconds (default 30) is compared with the last; exits 1 when
// the growth exceeds the bounds in SoakSampler.h (VmRSS +20 MB, descriptors +8, threads +4),
// when the loop count stops rising between two samples after that, or when the window
// reported an error.
// The settings are read from and written to a folder of its own, never the user's.

#include "SoakSampler.h"
#include "gstdevice/GstMediaDevice.h"
#include "playback/ErrorReport.h"
#include "playback/TransportBar.h"
#include "shell/Tplayform.h"
#include "support/IsolatedConfig.h"
#include "support/MediaFixtures.h"
#include "support/ScriptedDialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);

    long seconds = 600;
    long every = 30;
    long warmup = 30;
    bool fakeSinks = false;
    soak::readArguments(
        argc, argv, "soak_repeat [-d SECONDS] [--every SECONDS] [--warmup SECONDS] [--fakesinks]",
        {{"-d", &seconds}, {"--every", &every}, {"--warmup", &warmup}},
        {{"--fakesinks", &fakeSinks}});

    IsolatedConfig config;
    // A modal error box would stop the run; every error is printed and fails it instead.
    long errors = 0;
    ErrorReport::setSink([&errors](const QString& text) {
        ++errors;
        std::fprintf(stderr, "soak_repeat: error report: %s\n", qPrintable(text));
    });

    QTemporaryDir media;
    const QString wav =
        fixtures::writeSineWav(media.filePath(QStringLiteral("blip.wav")), {{660, 300}});
    if (wav.isEmpty()) {
        std::fprintf(stderr, "soak_repeat: could not write %s\n", qPrintable(media.path()));
        return 1;
    }

    auto dialog = std::make_unique<ScriptedDialog>();
    ScriptedDialog* answers = dialog.get();
    const GstDeviceOptions options =
        fakeSinks ? GstDeviceOptions{"fakesink", "fakesink"} : GstDeviceOptions{};
    Tplayform form(std::make_unique<GstMediaDevice>(options), std::move(dialog));
    form.show();

    long loops = 0;
    QObject::connect(&form.media(), &MediaControl::notified, [&loops](MediaNotice notice) {
        if (notice == MediaNotice::Successful)
            ++loops;
    });

    answers->answer = wav;
    guarded([&form] { form.Button1Click(); });
    if (!form.media().isOpen()) {
        std::fprintf(stderr, "soak_repeat: the window did not load %s\n", qPrintable(wav));
        return 1;
    }
    form.Repeatbox->setChecked(true);
    guarded([&form] { form.media().click(TMediaPlayer::btPlay, false); });

    std::printf("soak_repeat: %ld s of a 0.3 s wave on repeat on %s, a sample every %ld s\n",
                seconds, fakeSinks ? "fakesinks" : "the real outputs", every);
    soak::printHeader("seconds", true);
    std::vector<soak::Sample> samples{soak::takeSample(0, loops)};
    soak::printSample(samples.back());

    QElapsedTimer clock;
    clock.start();
    QTimer sampler;
    sampler.setInterval(static_cast<int>(every * 1000));
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        // Whole seconds, rounded: a tick a few milliseconds early must not cost a sample.
        const long elapsed = static_cast<long>((clock.elapsed() + 500) / 1000);
        samples.push_back(soak::takeSample(elapsed, loops));
        soak::printSample(samples.back());
        if (elapsed >= seconds)
            QCoreApplication::quit();
    });
    sampler.start();
    QApplication::exec();

    std::size_t first = 1;
    while (first + 1 < samples.size() && samples[first].mark < warmup)
        ++first;
    bool ok = soak::judgeGrowth(samples, first, soak::Bounds{});
    for (std::size_t i = first + 1; i < samples.size(); ++i) {
        if (samples[i].progress <= samples[i - 1].progress) {
            std::printf("the loops stopped between %ld s and %ld s\n", samples[i - 1].mark,
                        samples[i].mark);
            ok = false;
        }
    }
    if (errors > 0) {
        std::printf("%ld errors were reported\n", errors);
        ok = false;
    }
    std::printf("loops done: %ld\n", loops);
    std::printf("soak_repeat: %s\n", ok ? "passed" : "FAILED");
    ErrorReport::setSink({});
    return ok ? 0 : 1;
}
