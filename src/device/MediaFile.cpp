/*
 * Turns a path into a read-only descriptor by a chain of checks, the first that fails throwing an
 * EMCIDeviceError worded for the user.
 */
#include "device/MediaFile.h"

#include "device/MediaDevice.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int MediaFile::openForReading(const QString& path)
{
    if (path.isEmpty())
        throw EMCIDeviceError(tr("No file was given to open."));
    const QByteArray native = QFile::encodeName(path);
    struct stat info
    {
    };
    // stat follows links: one to a regular file passes, a dangling one ends as ENOENT.
    if (::stat(native.constData(), &info) != 0) {
        // Kept at once, as building the message may change errno.
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR)
            throw EMCIDeviceError(tr("The file cannot be found: %1").arg(path));
        // stat needs no read right on the file itself, so a folder on the way bars the search.
        if (error == EACCES)
            throw EMCIDeviceError(tr("Permission denied: cannot reach %1").arg(path));
        throw EMCIDeviceError(
            tr("%1 cannot be opened: %2").arg(path, QString::fromLocal8Bit(std::strerror(error))));
    }
    if (S_ISDIR(info.st_mode))
        throw EMCIDeviceError(tr("%1 is a folder, not a media file.").arg(path));
    // Must come before open, which on a named pipe would wait for a writer.
    if (!S_ISREG(info.st_mode))
        throw EMCIDeviceError(tr("%1 is not a regular file, so it cannot be played.").arg(path));
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == EACCES || error == EPERM)
            throw EMCIDeviceError(tr("Permission denied: cannot read %1").arg(path));
        throw EMCIDeviceError(
            tr("%1 cannot be read: %2").arg(path, QString::fromLocal8Bit(std::strerror(error))));
    }
    // An empty file that is also unreadable has already been reported as a permission error. The
    // throw hands the caller no descriptor, so it is closed here.
    if (info.st_size == 0) {
        ::close(fd);
        throw EMCIDeviceError(tr("%1 is empty, not a media file Korvane can play.").arg(path));
    }
    return fd;
}
