#pragma once

// The seed corpus, made on the spot from tools on the machine (sox, GStreamer's encoders) and
// the MIDI writer beside it. Nothing is downloaded or kept in the repository.

#include <QString>
#include <QStringList>
#include <vector>

namespace mediafuzz {

struct Seed
{
    QString path;
    QString kind; // "wave", "midi" or "avi"
};

// Writes the seeds into dir (made anew). A tool or encoder that is missing skips its seeds;
// each one skipped gets a line in skipped.
std::vector<Seed> makeSeeds(const QString& dir, QStringList& skipped);

// Runs a program with its output thrown away, or appended to outputLog; false when it could not
// start, failed or took longer than timeoutMs (then it is killed).
bool runTool(const QStringList& argv, int timeoutMs = 30000, const QString& outputLog = {});

} // namespace mediafuzz
