/*
 * Lays the label out once, then refits its width to the text on each caption change.
 */
#include "playback/TimeLabel.h"

TLabel::TLabel(QWidget* parent, const QRect& design) : QLabel(parent), minWidth_(design.width())
{
    setGeometry(design);
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

void TLabel::setCaption(const QString& text)
{
    setText(text);
    resize(std::max(minWidth_, sizeHint().width()), height());
}
