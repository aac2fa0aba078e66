#pragma once

#include <QString>
#include <cstdint>

// Makes the custom-painted transport bar and the position slider readable by assistive
// technology: the bar's three buttons with their names and whether they respond, the slider
// with its value and range. Safe to call more than once.
void installAccessibility();

// The slider's position as its accessible text: "1m 5s" for wave files (as the time label
// counts), the plain number otherwise.
QString sliderValueText(std::int32_t positionMs, const QString& fileext);
