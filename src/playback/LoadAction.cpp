#include "playback/LoadAction.h"

#include "playback/OpenDialog.h"
#include "playback/TransportBar.h"
#include "shell/Tplayform.h"

#include <QScrollBar>
#include <QTimer>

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
        Label1->setCaption(QStringLiteral("Loading......"));
        MediaPlayer1->FileName = OpenDialog1->FileName;
        setWindowTitle(captionFor(MediaPlayer1->FileName));
        MediaPlayer1->open();
        OpenDialog1->FileName.clear();
    }
    // Also after a cancel: with a file open this takes it again, with none it stops at length.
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
