#pragma once

#include <QString>

// The last three characters of the loaded file's name; the monitor shows time only for "wav".
extern QString Fileext;

// The window's caption for a path: what follows its last folder separator.
QString captionFor(const QString& path);
// The last three characters of a name, or all of it when shorter.
QString lastThree(const QString& name);
