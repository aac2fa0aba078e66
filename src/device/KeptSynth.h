#pragma once

// The MIDI synthesiser, kept from one file to the next. GStreamer's MIDI decoder makes a
// synthesiser and reads the whole sound font for every file, and waits for it to go at the
// close. Playbin instead gets a decoder of ours on FluidSynth: one synthesiser for the
// process, whose font is read once and whose samples load only for the instruments a file
// plays; between files it is reset to silence, and nothing waits for it.

namespace keptsynth {

// Offers our MIDI decoder to playbin ahead of GStreamer's own, when FluidSynth and a General
// MIDI sound font are installed; call once GStreamer has started. False when there is nothing
// to offer.
bool install();

} // namespace keptsynth
