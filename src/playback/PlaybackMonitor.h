#pragma once

#include <QString>
#include <cstdint>

// "1m 5s of 3m 20s": elapsed and total whole seconds, minutes never folded into hours.
QString timeLabel(std::int32_t lengthMs, std::int32_t positionMs);

// Only wave files show time, and only when the name ends exactly in "wav" or "WAV".
bool showsTime(const QString& fileext);
