#include "mediahost/HeapTuning.h"
#include "mediahost/RemoteMediaDevice.h"
#include "playback/ErrorReport.h"
#include "playback/VideoWindow.h"
#include "shell/AboutBox.h"
#include "shell/CommandLine.h"
#include "shell/ErrorBox.h"
#include "shell/Handover.h"
#include "shell/Mpris.h"
#include "shell/PlayerStyle.h"
#include "shell/Tplayform.h"
#include "shell/Translations.h"

#include <QApplication>
#include <QIcon>
#include <QPointer>
#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace {
// The last line of defence: whatever an event handler lets through ends in the error report.
class KorvaneApplication : public QApplication
{
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override
    {
        bool result = false;
        guarded([&] { result = QApplication::notify(receiver, event); });
        return result;
    }
};

// Keeping on top and placing the window need X: under Wayland take XWayland when it is there,
// unless the user chose a platform.
void preferXWayland()
{
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        return;
    if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") && !qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb");
}

void nameTheApplication()
{
    QCoreApplication::setApplicationName(QStringLiteral("Korvane"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KORVANE_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("org.korvane.Korvane"));
}

// Runs work once, on the event loop's turn after the window's first expose has been painted
// (or after a second when no expose comes, as for a window started minimised).
class AfterFirstPicture : public QObject
{
public:
    AfterFirstPicture(QWindow* window, std::function<void()> work)
        : window_(window), work_(std::move(work))
    {
        window_->installEventFilter(this);
        QTimer::singleShot(kAtTheLatestMs, this, [this] { run(); });
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The expose is painted while it is delivered; the work waits for the next turn.
        if (watched == window_ && event->type() == QEvent::Expose && window_->isExposed())
            QTimer::singleShot(0, this, [this] { run(); });
        return false;
    }

private:
    static constexpr int kAtTheLatestMs = 1000;

    void run()
    {
        if (!work_)
            return;
        if (window_)
            window_->removeEventFilter(this);
        std::exchange(work_, nullptr)();
    }

    QPointer<QWindow> window_;
    std::function<void()> work_;
};

// What the command line asks of this launch before its window is made: nothing (an exit code
// when it is answered), or the file to open once the window is there.
std::optional<int> takeCommandLine(const CommandLine& line, QString& file)
{
    if (!line.error.isEmpty()) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(QCoreApplication::applicationName()),
                     qPrintable(line.error));
        return 1;
    }
    // A window that already runs in this session takes the file, or comes to the front.
    QString refusal;
    switch (handToRunningWindow(line.file, &refusal)) {
    case Handover::Taken:
        return 0;
    case Handover::Refused:
        std::fprintf(stderr, "%s: %s\n", qPrintable(QCoreApplication::applicationName()),
                     qPrintable(refusal));
        return 1;
    case Handover::Alone:
        break;
    }
    file = line.file;
    return std::nullopt;
}
} // namespace

int main(int argc, char** argv)
{
    heap::keepSmall();
    preferXWayland();
    nameTheApplication();
    if (const std::optional<int> answered = answerWithoutWindow(argc, argv))
        return *answered;
    // With none of Qt's options on the command line, a second launch hands its file over before
    // it makes the application object, which connects to the display, loads the platform's
    // plug-ins and reads the fonts; with them, it asks once the object has stripped them.
    QString file;
    const CommandLine given = readCommandLine(argumentsOf(argc, argv));
    const bool readEarly = given.error.isEmpty();
    if (readEarly) {
        if (const std::optional<int> answered = takeCommandLine(given, file))
            return *answered;
    }
    KorvaneApplication app(argc, argv);
    installTranslations();
    ErrorReport::setSink(ErrorBox::show);
    if (!readEarly) {
        if (const std::optional<int> answered =
                takeCommandLine(readCommandLine(QCoreApplication::arguments()), file))
            return *answered;
    }
    QApplication::setStyle(new PlayerStyle);

    VideoWindow video;
    auto device = std::make_unique<RemoteMediaDevice>(RemoteDeviceOptions{}, &video);
    RemoteMediaDevice* media = device.get();
    // A file on the command line: its media helper starts now, beside the window's making, not
    // after the first picture. The file is ready to play once both are done, and the helper's
    // way is the longer one (for a file only libav decodes, by far).
    if (!file.isEmpty())
        media->start(file);
    Tplayform form(std::move(device));
    form.show();
    // None of these is needed for the first picture, and each would hold the map or the
    // paint back: the About box (its fonts), the MPRIS name on the session bus, the icon
    // (through the SVG plugin). They come right after it, before a person can click; without
    // a file on the command line, the media helper (and GStreamer in it) starts 200 ms later,
    // and a file opened sooner starts it itself.
    std::unique_ptr<Mpris> mpris;
    const AfterFirstPicture afterFirstPicture(form.windowHandle(), [&] {
        createAboutbox(&form);
        mpris = std::make_unique<Mpris>(form);
        QApplication::setWindowIcon(QIcon(QStringLiteral(":/korvane.svg")));
        // As a file picked with "Load file", then played; a failure is told as there.
        if (!file.isEmpty())
            guarded([&] { form.openAndPlay(file); });
    });
    QTimer::singleShot(200, [media] { media->start(); });
    // A dialog closed, a file opened: what they freed goes back once the window is at rest.
    QTimer trim;
    trim.setSingleShot(true);
    trim.setInterval(1000);
    QObject::connect(&trim, &QTimer::timeout, [] { heap::giveBack(); });
    QObject::connect(&app, &QGuiApplication::focusWindowChanged, &trim,
                     qOverload<>(&QTimer::start));
    return QApplication::exec();
}
