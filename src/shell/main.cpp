#include "mediahost/RemoteMediaDevice.h"
#include "playback/ErrorReport.h"
#include "playback/VideoWindow.h"
#include "shell/AboutBox.h"
#include "shell/CommandLine.h"
#include "shell/ErrorBox.h"
#include "shell/Handover.h"
#include "shell/Mpris.h"
#include "shell/Tplayform.h"
#include "shell/Translations.h"

#include <QApplication>
#include <QIcon>
#include <QProxyStyle>
#include <QTimer>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>

namespace {
// Hints come up after half a second of rest.
class HintTiming : public QProxyStyle
{
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* data) const override
    {
        if (hint == SH_ToolTip_WakeUpDelay)
            return 500;
        return QProxyStyle::styleHint(hint, option, widget, data);
    }
};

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

// What the command line asks of this launch before its window is made: nothing (an exit code
// when it is answered), or the file to open once the window is there.
std::optional<int> takeCommandLine(QString& file)
{
    const CommandLine line = readCommandLine(QCoreApplication::arguments());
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
    preferXWayland();
    nameTheApplication();
    if (const std::optional<int> answered = answerWithoutWindow(argc, argv))
        return *answered;
    KorvaneApplication app(argc, argv);
    installTranslations();
    ErrorReport::setSink(ErrorBox::show);
    QString file;
    if (const std::optional<int> answered = takeCommandLine(file))
        return *answered;
    QApplication::setStyle(new HintTiming);

    VideoWindow video;
    auto device = std::make_unique<RemoteMediaDevice>(RemoteDeviceOptions{}, &video);
    RemoteMediaDevice* media = device.get();
    Tplayform form(std::move(device));
    form.show();
    // None of these is needed for the first picture. The About box, the session bus and the
    // icon (through the SVG plugin) come on the event loop's first turn, before any click can
    // reach the window; the media helper (and GStreamer in it) starts 200 ms later, and a file
    // opened sooner starts it itself.
    std::unique_ptr<TAboutbox> about;
    std::unique_ptr<Mpris> mpris;
    QTimer::singleShot(0, [&] {
        about = std::make_unique<TAboutbox>(&form);
        mpris = std::make_unique<Mpris>(form);
        QApplication::setWindowIcon(QIcon(QStringLiteral(":/korvane.svg")));
        // As a file picked with "Load file", then played; a failure is told as there.
        if (!file.isEmpty())
            guarded([&] { form.openAndPlay(file); });
    });
    QTimer::singleShot(200, [media] { media->start(); });
    return QApplication::exec();
}
