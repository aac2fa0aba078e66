#pragma once

#include <QString>

// The title a media file's own tags give it, or empty when it has none (or cannot be read
// within a second or two). Blocks while it reads: call it off the UI thread.
QString taggedTitle(const QString& path);
