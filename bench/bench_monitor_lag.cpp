// How far the slider and the time label trail the playing position: the player window over
// the real device and sound output, sampled right after each of the monitor's ticks.
//
//   scripts/with-desktop.sh build/bench/bench_monitor_lag FILE.wav [SECONDS]

#include "device/GstMediaDevice.h"
#include "playback/TransportBar.h"
#include "shell/Tplayform.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {
// Answers "Load file" with the file to measure.
class GivenFile : public FileOpenDialog
{
public:
    explicit GivenFile(QString path) : path_(std::move(path)) {}
    bool Execute() override
    {
        FileName = path_;
        return true;
    }

private:
    QString path_;
};

int median(std::vector<int> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE.wav [SECONDS]\n", argv[0]);
        return 2;
    }
    QTemporaryDir config; // no real settings are read or written
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    QApplication app(argc, argv);
    const int seconds = argc > 2 ? std::max(3, std::atoi(argv[2])) : 12;

    Tplayform form(std::make_unique<GstMediaDevice>(GstDeviceOptions{}),
                   std::make_unique<GivenFile>(QString::fromLocal8Bit(argv[1])));
    form.show();
    form.Button1Click();
    if (!form.media().isOpen()) {
        std::fprintf(stderr, "could not open %s\n", argv[1]);
        return 1;
    }

    QElapsedTimer playing;
    std::vector<int> position, slider, label;
    // Connected after the monitor's own handler, so it sees what that tick left.
    QObject::connect(form.Timer1, &QTimer::timeout, &form, [&] {
        if (!playing.isValid())
            return;
        const int now = int(playing.elapsed());
        const QString text = form.Label1->text(); // "Xm Ys of ..."
        const int shownMs = (text.section(QLatin1Char('m'), 0, 0).toInt() * 60 +
                             text.section(QLatin1Char(' '), 1, 1).chopped(1).toInt()) *
                            1000;
        const int at = form.media().position();
        position.push_back(now - at);
        slider.push_back(at - form.ScrollBar2->value());
        label.push_back(at - shownMs);
    });
    QTimer::singleShot(500, [&] {
        form.media().click(TMediaPlayer::btPlay, false);
        playing.start();
    });
    QTimer::singleShot(500 + seconds * 1000, &app, &QApplication::quit);
    QApplication::exec();

    std::printf("ticks: %zu\n", position.size());
    std::printf("position behind the Play click (sound output start): median %d ms\n",
                median(position));
    std::printf("slider behind the position at a tick: median %d ms; between ticks up to 1000 ms "
                "more\n",
                median(slider));
    std::printf("label behind the position at a tick (whole seconds): median %d ms, max %d ms\n",
                median(label), label.empty() ? 0 : *std::max_element(label.begin(), label.end()));
    form.media().close();
    return 0;
}
