#pragma once

#include <QString>
#include <cstdint>

// Makes the player window, its custom-painted transport bar and the position slider readable by
// assistive technology: the window as a frame, the bar's three buttons with their names and
// whether they respond, the slider's position also as the time it stands for. Safe to call
// more than once.
void installAccessibility();

// The slider's position as assistive technology reads it: "1m 5s" once a file is loaded (in
// the time label's words, for every kind of file), the plain number before.
QString sliderValueText(std::int32_t positionMs, bool loaded);
