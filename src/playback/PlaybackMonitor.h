#pragma once

#include <QString>
#include <cstdint>

class MediaControl;
class QScrollBar;
class TLabel;

// "1m 5s": whole seconds, minutes never folded into hours.
QString minutesAndSeconds(std::int32_t ms);

// "1m 5s of 3m 20s": elapsed and total.
QString timeLabel(std::int32_t lengthMs, std::int32_t positionMs);

// Only wave files show time, and only when the name ends exactly in "wav" or "WAV".
bool showsTime(const QString& fileext);

// One tick of the monitor: the slider and the time label follow the open file, and with repeat
// on a file that stopped starts again from its beginning.
void followPlayback(MediaControl& media, QScrollBar& slider, TLabel& time, bool repeat);
