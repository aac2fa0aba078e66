#pragma once

#include <cstdint>
#include <functional>

class MediaControl;
class QScrollBar;
class QWidget;

// Turns what the slider does into calls of onScroll: one for every step, drag move or wheel
// turn, made before the slider takes its new position, and one more that ends every gesture.
// A call that throws ends its gesture: the slider keeps its place and the error is reported.
void reportScrolls(QScrollBar& slider, std::function<void()> onScroll);

// Runs action (guarded) after any mouse click on control, once the control has handled it.
void afterMouseUp(QWidget& control, std::function<void()> action);

// Where the slider's gestures take playback: the position, then play from there.
void playFrom(MediaControl& media, std::int32_t position);
