#include "playback/GstMediaDevice.h"
#include "playback/VideoWindow.h"
#include "shell/AboutBox.h"
#include "shell/ErrorReport.h"
#include "shell/Tplayform.h"

#include <QApplication>
#include <QIcon>
#include <QProxyStyle>
#include <exception>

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
} // namespace

int main(int argc, char** argv)
{
    KorvaneApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Korvane"));
    QApplication::setStyle(new HintTiming);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/korvane.svg")));

    VideoWindow video;
    Tplayform form(std::make_unique<GstMediaDevice>(GstDeviceOptions{}, &video));
    TAboutbox about(&form);
    form.show();
    return QApplication::exec();
}
