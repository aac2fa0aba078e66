#pragma once

#include <QString>
#include <cstdint>

// Makes the custom-painted transport bar and the position slider readable by assistive
// technology: the bar's three buttons with their names and whether they respond, the slider's
// position as the time label tells it. Safe to call more than once.
void installAccessibility();

// The slider's position as assistive technology reads it: "1m 5s" for wave files (as the time
// label counts), the plain number otherwise.
QString sliderValueText(std::int32_t positionMs, const QString& fileext);
