#pragma once

#include <QString>

class MediaControl;
class QMimeData;
class QScrollBar;
class QTimer;

// The last three characters of the loaded file's name; the monitor shows time only for "wav".
extern QString Fileext;

// The window's caption for a path: what follows its last folder separator.
QString captionFor(const QString& path);
// The last three characters of a name, or all of it when shorter.
QString lastThree(const QString& name);
// The local file a drag carries (its first), or empty when it carries none.
QString droppedFile(const QMimeData* data);

// After a load (or a cancelled dialog): the slider spans the open file, Fileext follows its
// name and the monitor runs. With nothing open it stops at asking the length.
void takeLoadedMedia(MediaControl& media, QScrollBar& slider, QTimer& monitor);
