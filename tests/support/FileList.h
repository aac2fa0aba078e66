#pragma once

#include <QDir>
#include <QDirIterator>
#include <QStringList>

namespace fixtures {

// Every file below folder (hidden ones too), as paths relative to it, sorted.
inline QStringList filesUnder(const QString& folder)
{
    QStringList found;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        found << QDir(folder).relativeFilePath(it.next());
    found.sort();
    return found;
}

} // namespace fixtures
