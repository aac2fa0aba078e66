#pragma once

#include <QCoreApplication>
#include <QString>

// The checks made before any decoder sees a file: it exists, is a regular file, not empty, and
// can be read. A decoder must never see a folder or a named pipe: a pipe blocks it forever.
class MediaFile
{
    Q_DECLARE_TR_FUNCTIONS(MediaFile)

public:
    // Throws EMCIDeviceError with the user's text (naming the file as given), else gives the
    // file open for reading (close-on-exec; the caller owns it).
    static int openForReading(const QString& path);
};
