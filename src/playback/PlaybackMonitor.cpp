#include "playback/PlaybackMonitor.h"

#include "playback/LoadAction.h"
#include "playback/MediaControl.h"
#include "playback/TimeLabel.h"

#include <QCoreApplication>
#include <QScrollBar>

QString minutesAndSeconds(std::int32_t ms)
{
    const std::int32_t seconds = ms / 1000;
    return QCoreApplication::translate("PlaybackMonitor", "%1m %2s", "minutes and seconds")
        .arg(seconds / 60)
        .arg(seconds % 60);
}

QString timeLabel(std::int32_t lengthMs, std::int32_t positionMs)
{
    return QCoreApplication::translate("PlaybackMonitor", "%1 of %2", "elapsed of total time")
        .arg(minutesAndSeconds(positionMs), minutesAndSeconds(lengthMs));
}

bool showsTime(const QString& fileext)
{
    return fileext == QLatin1String("wav") || fileext == QLatin1String("WAV");
}

void followPlayback(MediaControl& media, QScrollBar& slider, TLabel& time, bool repeat)
{
    // After a failed load nothing is open: there is nothing to follow, and asking would only
    // put up an error every second. During an open the next tick follows the new file.
    if (!media.isOpen() || media.opening())
        return;
    if (slider.maximum() == 0)
        return;
    // A thumb the user holds stays under the mouse; the next tick catches up.
    if (!slider.isSliderDown())
        slider.setValue(media.position());
    // A device lost while it answered has said so in its own report; the rest of the tick
    // would only add "No MCI device open" under it.
    if (!media.isOpen())
        return;
    if (showsTime(Fileext)) {
        const std::int32_t length = media.length();
        const std::int32_t position = media.position();
        time.setCaption(timeLabel(length, position));
    } else {
        time.setCaption(QString());
    }
    if (media.mode() == MediaMode::Stopped && repeat) {
        media.stop();
        media.rewind();
        media.play();
    }
}
