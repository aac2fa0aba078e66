#pragma once

// The MIDI decoder the media helper offers playbin. GStreamer's own makes a synthesiser and
// reads the whole sound font in every open, and waits for it to go at the close. Ours plays each
// file on a synthesiser of FluidSynth's made ahead, between files, on a thread of its own, with
// only the samples of the instruments in use loaded; a close hands its synthesiser to that
// thread and waits for nothing. Linked by the helper only: the window never loads FluidSynth.

#include <filesystem>
#include <string>

namespace keptsynth {

// The General MIDI sound font under root ("/" on the system), its links followed: Debian's
// default-GM.sf2, then default-GM.sf3 (the user's choice through update-alternatives), then the
// first installed font by name. Empty when there is none.
std::string findSoundFont(const std::filesystem::path& root = "/");

// The font this process plays with: findSoundFont's, looked up once.
const std::string& soundFont();

// Starts making the synthesiser for the file about to open, when it is a Standard MIDI File and
// none is ready or being made: made while GStreamer finds the file's decoder.
void prepareFor(int fd);

// Offers our MIDI decoder to playbin ahead of GStreamer's own, when a sound font is installed;
// call once GStreamer has started, before the sandbox (the font's links are followed then).
// False when there is nothing to offer.
bool install();

} // namespace keptsynth
