#pragma once

// Damaged media, made from good files the tests write themselves (see MediaFixtures). Each
// function changes the file at path in place and returns false when it could not.

#include <QString>
#include <cstdint>

namespace damaged {

// Writes a few lines of plain text (whatever the name says).
bool writeText(const QString& path);

// Keeps only the first bytes of the file.
bool cutAt(const QString& path, qint64 bytes);

// A WAVE whose RIFF and data sizes claim far more samples than the file holds.
bool overstateWavData(const QString& path);

// Overwrites `count` bytes in the middle of the file with pseudo-random bytes (fixed seed).
bool scrambleMiddle(const QString& path, qint64 count, std::uint32_t seed = 1);

// A Standard MIDI File whose header and track chunks give lengths that do not fit the file.
bool breakMidiChunkLengths(const QString& path);

// An AVI whose idx1 index points at offsets and sizes outside the file.
bool breakAviIndex(const QString& path);

} // namespace damaged
