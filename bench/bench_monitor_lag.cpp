// How far the slider and the time label trail the playing position: the player window over
// the real device and sound output, sampled right after each of the monitor's ticks; and how
// long each tick kept the window's thread.
//
//   scripts/with-desktop.sh build/bench/bench_monitor_lag [--remote] FILE.wav [SECONDS]
//
// --remote: the device as the program has it, in the media helper behind RemoteMediaDevice.

#include "gstdevice/GstMediaDevice.h"
#include "mediaclient/RemoteMediaDevice.h"
#include "playback/TransportBar.h"
#include "shell/Tplayform.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstring>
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

template <typename T> T median(std::vector<T> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? T{} : v[v.size() / 2];
}

// Starts a clock when the monitor's timer fires, before the tick's own handler runs.
class TickStart : public QObject
{
public:
    QElapsedTimer clock;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Timer)
            clock.start();
        return QObject::eventFilter(watched, event);
    }
};
} // namespace

int main(int argc, char** argv)
{
    const bool remote = argc > 1 && std::strcmp(argv[1], "--remote") == 0;
    const int first = remote ? 2 : 1;
    if (argc < first + 1) {
        std::fprintf(stderr, "usage: %s [--remote] FILE.wav [SECONDS]\n", argv[0]);
        return 2;
    }
    QTemporaryDir config; // no real settings are read or written
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    QApplication app(argc, argv);
    const int seconds = argc > first + 1 ? std::max(3, std::atoi(argv[first + 1])) : 12;

    std::unique_ptr<MediaDevice> device;
    if (remote)
        device = std::make_unique<RemoteMediaDevice>(
            RemoteDeviceOptions{{}, QStringLiteral(KORVANE_MEDIA_HELPER)});
    else
        device = std::make_unique<GstMediaDevice>(GstDeviceOptions{});
    Tplayform form(std::move(device),
                   std::make_unique<GivenFile>(QString::fromLocal8Bit(argv[first])));
    form.show();
    form.Button1Click();
    if (!form.media().isOpen()) {
        std::fprintf(stderr, "could not open %s\n", argv[1]);
        return 1;
    }

    QElapsedTimer playing;
    std::vector<int> position, slider, label;
    std::vector<double> tickMs;
    TickStart tickStart;
    form.Timer1->installEventFilter(&tickStart);
    // Connected after the monitor's own handler, so it sees what that tick left.
    QObject::connect(form.Timer1, &QTimer::timeout, &form, [&] {
        if (!playing.isValid())
            return;
        if (tickStart.clock.isValid())
            tickMs.push_back(double(tickStart.clock.nsecsElapsed()) / 1e6);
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
    std::printf("a tick's own time on the window's thread: median %.3f ms, max %.3f ms\n",
                median(tickMs),
                tickMs.empty() ? 0.0 : *std::max_element(tickMs.begin(), tickMs.end()));
    form.media().close();
    return 0;
}
