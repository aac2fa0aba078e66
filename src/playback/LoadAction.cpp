#include "playback/LoadAction.h"

#include "playback/OpenDialog.h"
#include "playback/TransportBar.h"
#include "shell/ErrorReport.h"
#include "shell/Tplayform.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QScrollBar>
#include <QTimer>
#include <QUrl>

QString Fileext;

QString captionFor(const QString& path)
{
    const qsizetype cut =
        std::max({path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')),
                  path.lastIndexOf(QLatin1Char(':'))});
    return path.mid(cut + 1);
}

QString lastThree(const QString& name)
{
    return name.right(3);
}

void Tplayform::Button1Click()
{
    OpenDialog1->FilterIndex = 4;
    if (OpenDialog1->Execute()) {
        // A failed open ends the action here: the label, caption and the dialog's name box keep
        // what they were given, so the user sees which file failed and can correct it.
        loadFile(OpenDialog1->FileName);
        OpenDialog1->FileName.clear();
    } else {
        // Also after a cancel: with a file open this takes it again, with none it stops at length.
        takeLoadedMedia();
    }
}

void Tplayform::loadFile(const QString& path)
{
    Label1->setCaption(QStringLiteral("Loading......"));
    MediaPlayer1->FileName = path;
    setWindowTitle(captionFor(MediaPlayer1->FileName));
    MediaPlayer1->open();
    takeLoadedMedia();
}

void Tplayform::takeLoadedMedia()
{
    try {
        const std::int32_t length = MediaPlayer1->length();
        if (length < 0)
            throw EMCIDeviceError(QStringLiteral("Scrollbar property out of range"));
        ScrollBar2->setMaximum(length);
        Fileext = lastThree(MediaPlayer1->FileName);
        if (!Timer1->isActive())
            Timer1->start();
    } catch (...) {
    }
}

QString Tplayform::droppedFile(const QMimeData* data)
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

void Tplayform::dragEnterEvent(QDragEnterEvent* event)
{
    dragMoveEvent(event);
}

void Tplayform::dragMoveEvent(QDragMoveEvent* event)
{
    if (droppedFile(event->mimeData()).isEmpty())
        event->ignore();
    else
        event->acceptProposedAction();
}

void Tplayform::dropEvent(QDropEvent* event)
{
    const QString path = droppedFile(event->mimeData());
    if (path.isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    // Loaded once the drop has been answered: an error box shown from inside the drop would
    // keep the program the file came from waiting for the end of the drag.
    QMetaObject::invokeMethod(
        this, [this, path] { guarded([this, &path] { loadFile(path); }); }, Qt::QueuedConnection);
}
