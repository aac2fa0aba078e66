#include "shell/PlayerStyle.h"

#include <QGuiApplication>

int PlayerStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                           QStyleHintReturn* data) const
{
    if (hint == SH_ToolTip_WakeUpDelay)
        return 500;
    return QProxyStyle::styleHint(hint, option, widget, data);
}

QIcon PlayerStyle::standardIcon(StandardPixmap icon, const QStyleOption* option,
                                const QWidget* widget) const
{
    // An option can ask for a direction or state of its own: made for it alone.
    if (option)
        return QProxyStyle::standardIcon(icon, option, widget);
    // Back and forward arrows swap sides right to left.
    const quint64 key = (quint64(icon) << 1) | (QGuiApplication::isRightToLeft() ? 1 : 0);
    auto kept = icons_.constFind(key);
    if (kept == icons_.constEnd())
        kept = icons_.insert(key, QProxyStyle::standardIcon(icon, option, widget));
    return *kept;
}
