#pragma once

#include "playback/TransportBar.h"

#include <QPoint>
#include <QRect>
#include <QSize>

// Where the player window's controls sit, in the window's own pixels. The window is built from
// this table, and the tests and benchmarks find its controls through it.
namespace PlayformLayout {

inline constexpr QSize Window{198, 143};
inline constexpr QRect LoadButton{37, 4, 117, 33};
inline constexpr QRect Bar{QPoint(24, 44), TMediaPlayer::Size};
inline constexpr QRect RepeatBox{143, 52, 45, 17};
inline constexpr QRect TimeLabel{39, 88, 117, 16}; // grows to the right with a longer time
inline constexpr QRect Slider{15, 116, 163, 16};

// A point in the middle of r, where a click lands.
constexpr QPoint middle(const QRect& r)
{
    return {r.x() + r.width() / 2, r.y() + r.height() / 2};
}
// The bar's buttons in the window.
constexpr QRect barButton(TMediaPlayer::Button b)
{
    return TMediaPlayer::buttonIn(b).translated(Bar.topLeft());
}
// Where a click on each control lands; on the repeat box, its tick box at the left of its
// glyph.
inline constexpr QPoint LoadClick = middle(LoadButton);
inline constexpr QPoint PlayClick = middle(barButton(TMediaPlayer::btPlay));
inline constexpr QPoint PauseClick = middle(barButton(TMediaPlayer::btPause));
inline constexpr QPoint PreviousClick = middle(barButton(TMediaPlayer::btPrev));
inline constexpr QPoint RepeatClick = RepeatBox.topLeft() + QPoint(7, 8);

} // namespace PlayformLayout
