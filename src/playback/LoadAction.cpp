/*
 * Turns paths and drags into names, and fits the slider, Fileext and the monitor to the file
 * MediaControl holds.
 */
#include "playback/LoadAction.h"

#include "playback/MediaControl.h"

#include <QFileInfo>
#include <QMimeData>
#include <QScrollBar>
#include <QTimer>
#include <QUrl>

QString Fileext;

QString captionFor(const QString& path)
{
    // A missing separator counts as -1, so "a.wav" is kept from 0, whole; "/music/a.wav" cuts at 6
    // and leaves "a.wav".
    const qsizetype cut =
        std::max({path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')),
                  path.lastIndexOf(QLatin1Char(':'))});
    return path.mid(cut + 1);
}

QString lastThree(const QString& name)
{
    return name.right(3);
}

QString droppedFile(const QMimeData* data)
{
    if (!data || !data->hasUrls())
        return {};
    const QList<QUrl> urls = data->urls();
    // Only the first of several is played, as the dialog picks one; a folder is not a file.
    if (urls.isEmpty() || !urls.first().isLocalFile())
        return {};
    QString path = urls.first().toLocalFile();
    if (path.isEmpty() || QFileInfo(path).isDir())
        return {};
    return path;
}

void takeLoadedMedia(MediaControl& media, QScrollBar& slider, QTimer& monitor)
{
    // With nothing open length throws, as a negative length does here: slider, Fileext and monitor
    // then stay as they were and the caller is not told.
    try {
        const std::int32_t length = media.length();
        if (length < 0)
            throw EMCIDeviceError(QStringLiteral("Scrollbar property out of range"));
        slider.setMaximum(length);
        Fileext = lastThree(media.fileName());
        if (!monitor.isActive())
            monitor.start();
    } catch (...) {
    }
}
