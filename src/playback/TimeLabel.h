#pragma once

#include <QLabel>

// The time label: its left edge stays put and it grows to the right with its text, never
// narrower than it was laid out.
class TLabel : public QLabel
{
public:
    TLabel(QWidget* parent, const QRect& design);
    void setCaption(const QString& text);

private:
    int minWidth_;
};
