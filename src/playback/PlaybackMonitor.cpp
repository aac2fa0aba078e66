#include "playback/PlaybackMonitor.h"

#include "playback/LoadAction.h"
#include "playback/TransportBar.h"
#include "shell/Tplayform.h"

#include <QCheckBox>
#include <QScrollBar>

QString minutesAndSeconds(std::int32_t ms)
{
    const std::int32_t seconds = ms / 1000;
    return Tplayform::tr("%1m %2s", "minutes and seconds").arg(seconds / 60).arg(seconds % 60);
}

QString timeLabel(std::int32_t lengthMs, std::int32_t positionMs)
{
    return Tplayform::tr("%1 of %2", "elapsed of total time")
        .arg(minutesAndSeconds(positionMs), minutesAndSeconds(lengthMs));
}

bool showsTime(const QString& fileext)
{
    return fileext == QLatin1String("wav") || fileext == QLatin1String("WAV");
}

void Tplayform::Timer1Timer()
{
    // After a failed load nothing is open: there is nothing to follow, and asking would only
    // put up an error every second.
    if (!MediaPlayer1->isOpen())
        return;
    if (ScrollBar2->maximum() == 0)
        return;
    // A thumb the user holds stays under the mouse; the next tick catches up.
    if (!ScrollBar2->isSliderDown())
        ScrollBar2->setValue(MediaPlayer1->position());
    if (showsTime(Fileext)) {
        const std::int32_t length = MediaPlayer1->length();
        const std::int32_t position = MediaPlayer1->position();
        Label1->setCaption(timeLabel(length, position));
    } else {
        Label1->setCaption(QString());
    }
    if (MediaPlayer1->mode() == MediaMode::Stopped && Repeatbox->isChecked()) {
        MediaPlayer1->stop();
        MediaPlayer1->rewind();
        MediaPlayer1->play();
    }
}
