#pragma once

#include <QHash>
#include <QIcon>
#include <QProxyStyle>

// The application's style: the platform's own, with hints after half a second of rest and the
// standard icons made once a run.
class PlayerStyle : public QProxyStyle
{
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* data) const override;
    QIcon standardIcon(StandardPixmap icon, const QStyleOption* option,
                       const QWidget* widget) const override;

private:
    // The base style makes a new icon, its images read again, on every call. Each file dialog
    // asks for a dozen, and Qt's pixmap cache keeps every scaled copy of each under the new
    // icon's key long after the dialog has gone (up to its limit), so every load would grow it.
    mutable QHash<quint64, QIcon> icons_;
};
