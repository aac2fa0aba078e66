// The window over the real device, pressed and slid as fast as the event loop takes it: no
// crash, no stall, and the bar and the device end up where the last press puts them.

#include "gstdevice/GstMediaDevice.h"
#include "playback/LoadAction.h"
#include "playback/TransportBar.h"
#include "shell/Tplayform.h"
#include "support/ErrorCatcher.h"
#include "support/IsolatedConfig.h"
#include "support/MediaFixtures.h"
#include "support/ScriptedDialog.h"

#include <QScrollBar>
#include <QStyleOptionSlider>
#include <QTemporaryDir>
#include <QTimer>
#include <QWheelEvent>
#include <QtTest>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <thread>

namespace {

constexpr int PlayPausePresses = 2000;
constexpr int SliderEvents = 10000;
constexpr int WavMs = 6000;
// Longer than any one command may wait for the device (its timeout below), so that only a
// loop that has really stopped trips it.
constexpr auto StallLimit = std::chrono::seconds(8);
constexpr int DeviceTimeoutMs = 3000;

using Responding = std::array<bool, TMediaPlayer::ButtonCount>;

// Fails the whole run when the event loop stops turning: a deadlock leaves no test to fail.
class Watchdog
{
public:
    Watchdog()
    {
        beat_.setInterval(50);
        QObject::connect(&beat_, &QTimer::timeout, [this] { beats_.fetch_add(1); });
        beat_.start();
        thread_ = std::thread([this] { watch(); });
    }
    ~Watchdog()
    {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    // What the test is doing, for the message if it stalls; a string literal.
    void doing(const char* what) { doing_.store(what); }

private:
    void watch()
    {
        using Clock = std::chrono::steady_clock;
        long seen = beats_.load();
        auto since = Clock::now();
        std::unique_lock lock(mutex_);
        while (!wake_.wait_for(lock, std::chrono::milliseconds(200), [this] { return stop_; })) {
            const long now = beats_.load();
            if (now != seen) {
                seen = now;
                since = Clock::now();
            } else if (Clock::now() - since > StallLimit) {
                std::fprintf(stderr, "FAIL: the event loop stopped turning while %s\n",
                             doing_.load());
                std::fflush(stderr);
                std::abort();
            }
        }
    }

    QTimer beat_;
    std::atomic<long> beats_{0};
    std::atomic<const char*> doing_{"starting"};
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

Responding respondingOf(const TMediaPlayer& bar)
{
    return {bar.responds(TMediaPlayer::btPlay), bar.responds(TMediaPlayer::btPause),
            bar.responds(TMediaPlayer::btPrev)};
}

// What the bar shows after a press of b that took effect, given what it showed before.
Responding afterPress(TMediaPlayer::Button b, const Responding& before)
{
    switch (b) {
    case TMediaPlayer::btPlay:
        return {false, true, true};
    case TMediaPlayer::btPause:
        return {true, before[TMediaPlayer::btPause], true};
    case TMediaPlayer::btPrev:
        break;
    }
    return {true, false, true};
}

// Where the device goes for a press of b from before: Pause pauses a playing device and
// resumes a paused one.
MediaMode modeAfter(TMediaPlayer::Button b, MediaMode before)
{
    if (b == TMediaPlayer::btPlay)
        return MediaMode::Playing;
    if (before == MediaMode::Playing)
        return MediaMode::Paused;
    if (before == MediaMode::Paused)
        return MediaMode::Playing;
    return before;
}

QString describe(const Responding& r)
{
    return QStringLiteral("Play %1, Pause %2, Previous %3")
        .arg(r[0] ? "yes" : "no", r[1] ? "yes" : "no", r[2] ? "yes" : "no");
}

enum class Path
{
    Keyboard,   // Space on the bar, the current button moved there with the arrow keys
    MouseClick, // a click on the button
    Direct,     // the bar's mouse path, called as a click would
};

const char* pathName(Path path)
{
    switch (path) {
    case Path::Keyboard:
        return "Space";
    case Path::MouseClick:
        return "mouse click";
    case Path::Direct:
        break;
    }
    return "click(b, false)";
}

void turn()
{
    QCoreApplication::processEvents();
}

} // namespace

class HammerTest : public QObject
{
    Q_OBJECT

    QTemporaryDir media;
    QString wav;
    std::unique_ptr<Watchdog> watchdog;
    std::unique_ptr<IsolatedConfig> config;
    std::unique_ptr<ErrorCatcher> errors;
    std::unique_ptr<Tplayform> form;

    TMediaPlayer& bar() const { return *form->MediaPlayer1; }

    // Presses b along path; returns an empty string when the bar and the device end up as
    // the rules say, otherwise what went wrong.
    QString press(TMediaPlayer::Button b, Path path)
    {
        const Responding before = respondingOf(bar());
        const MediaMode modeBefore = form->media().mode();
        bool tookEffect = true;
        switch (path) {
        case Path::Keyboard:
            while (bar().currentButton() != b)
                QTest::keyClick(&bar(), bar().currentButton() < b ? Qt::Key_Right : Qt::Key_Left);
            QTest::keyClick(&bar(), Qt::Key_Space);
            break;
        case Path::MouseClick:
            QTest::mouseClick(&bar(), Qt::LeftButton, {}, bar().buttonRect(b).center());
            tookEffect = before[b] && form->media().error() == 0;
            break;
        case Path::Direct:
            guarded([&] { form->media().click(b, false); });
            tookEffect = form->media().error() == 0;
            break;
        }
        const Responding expected = tookEffect ? afterPress(b, before) : before;
        const Responding shown = respondingOf(bar());
        const MediaMode expectedMode = tookEffect ? modeAfter(b, modeBefore) : modeBefore;
        const MediaMode mode = form->media().mode();
        QString fault;
        if (shown != expected)
            fault = QStringLiteral("the bar shows %1, the rules say %2")
                        .arg(describe(shown), describe(expected));
        else if (mode != expectedMode)
            fault = QStringLiteral("the device is in mode %1, not %2")
                        .arg(int(mode))
                        .arg(int(expectedMode));
        if (!fault.isEmpty())
            fault = QStringLiteral("%1 by %2 (from %3, mode %4): %5")
                        .arg(b == TMediaPlayer::btPlay ? "Play" : "Pause", pathName(path),
                             describe(before))
                        .arg(int(modeBefore))
                        .arg(fault);
        return fault;
    }

    QRect sliderPart(QStyle::SubControl part) const
    {
        QScrollBar& s = *form->ScrollBar2;
        QStyleOptionSlider opt;
        opt.initFrom(&s);
        opt.subControls = QStyle::SC_All;
        opt.orientation = s.orientation();
        opt.minimum = s.minimum();
        opt.maximum = s.maximum();
        opt.sliderPosition = s.sliderPosition();
        opt.sliderValue = s.value();
        opt.singleStep = s.singleStep();
        opt.pageStep = s.pageStep();
        return s.style()->subControlRect(QStyle::CC_ScrollBar, &opt, part, &s);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(media.isValid());
        wav = fixtures::writeSineWav(media.filePath(QStringLiteral("tone.wav")), {{440, WavMs}});
        QVERIFY(!wav.isEmpty());
        watchdog = std::make_unique<Watchdog>();
    }
    void cleanupTestCase() { watchdog.reset(); }

    void init()
    {
        watchdog->doing("loading the file");
        config = std::make_unique<IsolatedConfig>();
        errors = std::make_unique<ErrorCatcher>();
        Fileext.clear();
        auto dialog = std::make_unique<ScriptedDialog>();
        dialog->answer = wav;
        ScriptedDialog* answers = dialog.get();
        form = std::make_unique<Tplayform>(std::make_unique<GstMediaDevice>(GstDeviceOptions{
                                               "fakesink", "fakesink", DeviceTimeoutMs}),
                                           std::move(dialog));
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        guarded([this] { form->Button1Click(); });
        answers->answer.clear();
        QVERIFY(form->media().isOpen());
        QCOMPARE(form->ScrollBar2->maximum(), WavMs);
    }
    void cleanup()
    {
        watchdog->doing("closing the window");
        form.reset();
        errors.reset();
        config.reset();
    }

    void playPauseAlternating()
    {
        watchdog->doing("alternating Play and Pause");
        QString firstFault;
        int faults = 0;
        for (int i = 0; i < PlayPausePresses; ++i) {
            const auto b = i % 2 == 0 ? TMediaPlayer::btPlay : TMediaPlayer::btPause;
            // Each pair of presses takes the next path, so every path presses both buttons.
            const auto path = Path((i / 2) % 3);
            const QString fault = press(b, path);
            if (!fault.isEmpty() && faults++ == 0)
                firstFault = QStringLiteral("press %1: %2").arg(i).arg(fault);
            turn();
        }
        QVERIFY2(faults == 0, qPrintable(QStringLiteral("%1 presses went wrong; the first was %2")
                                             .arg(faults)
                                             .arg(firstFault)));
        // The last press was Pause on a playing device.
        QCOMPARE(respondingOf(bar()), (Responding{true, true, true}));
        QCOMPARE(form->media().mode(), MediaMode::Paused);
        QCOMPARE(errors->shown, QStringList());
    }

    void sliderThenPresses()
    {
        watchdog->doing("starting to play before the slider");
        QVERIFY(press(TMediaPlayer::btPlay, Path::Direct).isEmpty());
        turn();

        QScrollBar& slider = *form->ScrollBar2;
        std::mt19937 random(20240601u); // the same run every time
        // Every gesture the slider knows, from the program's side and from the user's.
        using Where = std::uniform_int_distribution<int>;
        using Gesture = void (*)(HammerTest&, QScrollBar&, std::mt19937&, Where&);
        static const Gesture gestures[] = {
            [](HammerTest&, QScrollBar& s, std::mt19937&, Where&) {
                s.triggerAction(QAbstractSlider::SliderSingleStepAdd);
            },
            [](HammerTest&, QScrollBar& s, std::mt19937&, Where&) {
                s.triggerAction(QAbstractSlider::SliderSingleStepSub);
            },
            [](HammerTest&, QScrollBar& s, std::mt19937&, Where&) {
                s.triggerAction(QAbstractSlider::SliderPageStepAdd);
            },
            [](HammerTest&, QScrollBar& s, std::mt19937&, Where&) {
                s.triggerAction(QAbstractSlider::SliderPageStepSub);
            },
            [](HammerTest&, QScrollBar& s, std::mt19937&, Where&) {
                s.triggerAction(QAbstractSlider::SliderToMinimum);
            },
            [](HammerTest&, QScrollBar& s, std::mt19937&, Where&) {
                s.triggerAction(QAbstractSlider::SliderToMaximum);
            },
            [](HammerTest&, QScrollBar& s, std::mt19937& r, Where& where) {
                // The thumb held down and moved, then let go.
                s.setSliderDown(true);
                s.setSliderPosition(where(r));
                s.setSliderPosition(where(r));
                s.setSliderDown(false);
            },
            [](HammerTest& t, QScrollBar& s, std::mt19937& r, Where&) {
                // The thumb dragged with the mouse.
                const QPoint from = t.sliderPart(QStyle::SC_ScrollBarSlider).center();
                const QPoint to(std::uniform_int_distribution<int>(0, s.width() - 1)(r), from.y());
                QTest::mousePress(&s, Qt::LeftButton, {}, from);
                QTest::mouseMove(&s, to);
                QTest::mouseRelease(&s, Qt::LeftButton, {}, to);
            },
            [](HammerTest& t, QScrollBar& s, std::mt19937&, Where&) {
                // A click in the trough to the right of the thumb.
                const QRect page = t.sliderPart(QStyle::SC_ScrollBarAddPage);
                if (!page.isEmpty())
                    QTest::mouseClick(&s, Qt::LeftButton, {}, page.center());
            },
            [](HammerTest&, QScrollBar& s, std::mt19937& r, Where&) {
                const QPointF at = QRectF(s.rect()).center();
                const int delta = r() % 2 == 0 ? 120 : -120;
                QWheelEvent wheel(at, s.mapToGlobal(at), {}, {0, delta}, Qt::NoButton,
                                  Qt::NoModifier, Qt::NoScrollPhase, false);
                QCoreApplication::sendEvent(&s, &wheel);
            },
        };
        Where anywhere(0, WavMs);
        watchdog->doing("moving the slider");
        for (int i = 0; i < SliderEvents; ++i) {
            gestures[random() % std::size(gestures)](*this, slider, random, anywhere);
            turn();
        }
        QCOMPARE(errors->shown, QStringList());
        // Every gesture ends in play; only the very end of the file stops it again.
        const MediaMode mode = form->media().mode();
        QVERIFY2(mode == MediaMode::Playing ||
                     (mode == MediaMode::Stopped && form->media().position() == WavMs),
                 qPrintable(QStringLiteral("mode %1 at %2 ms after the slider")
                                .arg(int(mode))
                                .arg(form->media().position())));

        watchdog->doing("pressing after the slider");
        for (const auto& [b, path] : {std::pair{TMediaPlayer::btPlay, Path::Keyboard},
                                      std::pair{TMediaPlayer::btPause, Path::MouseClick},
                                      std::pair{TMediaPlayer::btPlay, Path::Direct},
                                      std::pair{TMediaPlayer::btPause, Path::Keyboard}}) {
            const QString fault = press(b, path);
            QVERIFY2(fault.isEmpty(), qPrintable(fault));
            turn();
        }
        QCOMPARE(respondingOf(bar()), (Responding{true, true, true}));
        QCOMPARE(form->media().mode(), MediaMode::Paused);
        QCOMPARE(errors->shown, QStringList());
    }
};

QTEST_MAIN(HammerTest)
#include "test_hammer.moc"
