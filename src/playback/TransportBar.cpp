/*
 * Draws the three transport buttons and turns mouse and key input into clicks on the media
 * control, keeping no record of its own of which buttons respond. A left press is held in pressed_
 * and sunken_, moves with the button down toggle sunken_, and the release runs the click only
 * while the button is still sunken. Arrow keys move current_, which Space then runs. When the
 * control reports a change in what responds, the bar repaints and reads the new state from the
 * control.
 */
#include "playback/TransportBar.h"

#include "playback/ErrorReport.h"

#include <QAccessible>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionFocusRect>
#include <qdrawutil.h>

namespace {
// Shapes are drawn around the centre of r. For Play in a 38 by 30 rectangle at the origin, the
// centre is (19, 15) and the triangle's corners are (15, 10), (25, 15) and (15, 20).
void drawGlyph(QPainter& p, TMediaPlayer::Button b, const QRect& r, bool responding)
{
    // Indexed by button value, so the order must follow the Button enum.
    static const QColor colours[] = {QColor(0, 128, 0), QColor(0, 0, 160), QColor(0, 0, 160)};
    const QColor colour = responding ? colours[b] : QColor(128, 128, 128);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    const QPointF c = QRectF(r).center();
    const qreal h = 10.0;
    switch (b) {
    case TMediaPlayer::btPlay: {
        QPainterPath tri;
        tri.moveTo(c.x() - h / 2 + 1, c.y() - h / 2);
        tri.lineTo(c.x() + h / 2 + 1, c.y());
        tri.lineTo(c.x() - h / 2 + 1, c.y() + h / 2);
        tri.closeSubpath();
        p.drawPath(tri);
        break;
    }
    case TMediaPlayer::btPause:
        p.drawRect(QRectF(c.x() - 4.5, c.y() - h / 2, 3.5, h));
        p.drawRect(QRectF(c.x() + 1, c.y() - h / 2, 3.5, h));
        break;
    case TMediaPlayer::btPrev: {
        p.drawRect(QRectF(c.x() - 6.5, c.y() - h / 2, 2.5, h));
        for (qreal x : {c.x() - 4.0, c.x() + 1.0}) {
            QPainterPath tri;
            tri.moveTo(x + 5.5, c.y() - h / 2);
            tri.lineTo(x, c.y());
            tri.lineTo(x + 5.5, c.y() + h / 2);
            tri.closeSubpath();
            p.drawPath(tri);
        }
        break;
    }
    }
    p.restore();
}
} // namespace

TMediaPlayer::TMediaPlayer(MediaControl& media, QWidget* parent) : QWidget(parent), media_(media)
{
    setObjectName(QStringLiteral("MediaPlayer1"));
    setFixedSize(Size);
    // A tab stop that a click does not focus.
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_MouseTracking, false);
    connect(&media_, &MediaControl::respondingChanged, this, &TMediaPlayer::showResponding);
}

void TMediaPlayer::showResponding(const MediaControl::Responding& before)
{
    update();
    // Assistive technology hears of buttons that start or stop responding.
    if (!QAccessible::isActive())
        return;
    QAccessibleInterface* bar = QAccessible::queryAccessibleInterface(this);
    for (int i = 0; bar && i < ButtonCount; ++i) {
        if (before[i] == media_.responding()[i])
            continue;
        if (QAccessibleInterface* button = bar->child(i)) {
            QAccessible::State changed;
            // The event carries which state bits changed, not their new values, so this is set for
            // a button that starts responding as well.
            changed.disabled = true;
            QAccessibleStateChangeEvent event(button, changed);
            QAccessible::updateAccessibility(&event);
        }
    }
}

// Returns -1 for a point outside the buttons, which callers must check before casting to Button.
int TMediaPlayer::buttonAt(const QPoint& pos) const
{
    for (int b = 0; b < ButtonCount; ++b) {
        if (buttonRect(Button(b)).contains(pos))
            return b;
    }
    return -1;
}

void TMediaPlayer::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    for (int i = 0; i < ButtonCount; ++i) {
        const auto b = Button(i);
        const QRect r = buttonRect(b);
        const bool down = (pressed_ == i && sunken_);
        qDrawWinButton(&p, r, palette(), down, &palette().brush(QPalette::Button));
        drawGlyph(p, b, down ? r.translated(1, 1) : r, media_.responds(b));
        if (hasFocus() && current_ == b) {
            QStyleOptionFocusRect opt;
            opt.initFrom(this);
            // Whenever the bar has the focus, however it came: by itself the style draws the
            // frame only once the keyboard has moved the focus in this window.
            opt.state |= QStyle::State_HasFocus | QStyle::State_KeyboardFocusChange;
            opt.rect = r.adjusted(4, 4, -4, -4);
            opt.backgroundColor = palette().color(QPalette::Button);
            style()->drawPrimitive(QStyle::PE_FrameFocusRect, &opt, &p, this);
        }
    }
}

void TMediaPlayer::press(const QPoint& pos)
{
    const int b = buttonAt(pos);
    if (b < 0)
        return;
    // A press during an open acts on the file being opened: which buttons respond is known
    // once it is open.
    guarded([this] { media_.settle(); });
    // Checked only after the wait above, because an open that finishes there can change which
    // buttons respond.
    if (!media_.responds(Button(b)))
        return;
    pressed_ = b;
    sunken_ = true;
    // A click does not give the bar the focus, but the keyboard will continue from this button.
    current_ = Button(b);
    update();
}

void TMediaPlayer::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        press(event->position().toPoint());
}

// Qt sends the second press of a quick pair as a double click, so without this every other rapid
// click would be lost.
void TMediaPlayer::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        press(event->position().toPoint());
}

void TMediaPlayer::mouseMoveEvent(QMouseEvent* event)
{
    // Nothing is held when the press missed the buttons or hit one that does not respond.
    if (pressed_ < 0)
        return;
    const bool over = buttonRect(Button(pressed_)).contains(event->position().toPoint());
    if (over != sunken_) {
        sunken_ = over;
        update();
    }
}

void TMediaPlayer::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || pressed_ < 0)
        return;
    // The held state is copied and cleared before the click runs, so anything the click sets off
    // already finds the button released.
    const auto b = Button(pressed_);
    const bool run = sunken_;
    pressed_ = -1;
    sunken_ = false;
    update();
    if (run)
        guarded([&] { media_.click(b, false); });
}

void TMediaPlayer::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Left:
        // The selection stops at either end instead of wrapping, and may rest on a button that
        // does not respond.
        if (current_ > btPlay)
            current_ = Button(current_ - 1);
        update();
        break;
    case Qt::Key_Right:
        if (current_ < btPrev)
            current_ = Button(current_ + 1);
        update();
        break;
    case Qt::Key_Up:
    // Up and Down do nothing but are still accepted below, so they do not travel on to the parent
    // widget.
    case Qt::Key_Down:
        break;
    case Qt::Key_Space: {
        const Button b = current_;
        guarded([&] { media_.click(b, true); });
        break;
    }
    default:
        QWidget::keyPressEvent(event);
        // Returns past the accept() below, leaving the base class's decision on the event in
        // place.
        return;
    }
    event->accept();
}
