#pragma once

#include "playback/MediaControl.h"

#include <QRect>
#include <QSize>
#include <QWidget>

// The Play | Pause | Previous bar: paints the buttons as the media control has them respond,
// and turns mouse presses and Space into the control's clicks.
class TMediaPlayer : public QWidget
{
    Q_OBJECT

public:
    using Button = MediaControl::Button;
    static constexpr Button btPlay = MediaControl::btPlay;
    static constexpr Button btPause = MediaControl::btPause;
    static constexpr Button btPrev = MediaControl::btPrev;
    static constexpr int ButtonCount = MediaControl::ButtonCount;
    static constexpr QSize Size{115, 30};
    // Three equal buttons across the bar; the last one takes what division leaves over.
    static constexpr QRect buttonIn(Button b, QSize bar = Size)
    {
        const int w = bar.width() / ButtonCount;
        const int x = b * w;
        const int right = (b == ButtonCount - 1) ? bar.width() : x + w;
        return {x, 0, right - x, bar.height()};
    }

    explicit TMediaPlayer(MediaControl& media, QWidget* parent = nullptr);

    MediaControl& media() const { return media_; }
    // Which buttons respond to the mouse now.
    bool responds(Button b) const { return media_.responds(b); }
    Button currentButton() const { return current_; }

    QSize sizeHint() const override { return Size; }
    QRect buttonRect(Button b) const { return buttonIn(b, size()); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void showResponding(const MediaControl::Responding& before);
    int buttonAt(const QPoint& pos) const;
    void press(const QPoint& pos);

    MediaControl& media_;
    Button current_ = btPlay;
    int pressed_ = -1; // the button held down with the mouse, or -1
    bool sunken_ = false;
};
