#pragma once

#include <QString>
#include <cstdint>

// "1m 5s": whole seconds, minutes never folded into hours.
QString minutesAndSeconds(std::int32_t ms);

// "1m 5s of 3m 20s": elapsed and total.
QString timeLabel(std::int32_t lengthMs, std::int32_t positionMs);

// Only wave files show time, and only when the name ends exactly in "wav" or "WAV".
bool showsTime(const QString& fileext);
