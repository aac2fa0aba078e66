#include "mediahost/RemoteMediaDevice.h"
#include "playback/VideoWindow.h"
#include "shell/AboutBox.h"
#include "shell/ErrorReport.h"
#include "shell/Mpris.h"
#include "shell/Tplayform.h"

#include <QApplication>
#include <QIcon>
#include <QProxyStyle>
#include <QTimer>
#include <exception>
#include <memory>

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
} // namespace

int main(int argc, char** argv)
{
    preferXWayland();
    KorvaneApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Korvane"));
    QGuiApplication::setDesktopFileName(QStringLiteral("org.korvane.Korvane"));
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
    });
    QTimer::singleShot(200, [media] { media->start(); });
    return QApplication::exec();
}
