#pragma once

// The MIDI synthesiser, kept from one file to the next. GStreamer's MIDI decoder loads its
// sound font when it leaves NULL and frees it, waiting for the synthesiser's timer thread,
// when it goes back: every MIDI open read the font again and every close waited. Playbin
// instead gets a decoder of ours that lends it one synthesiser, loaded once and kept ready
// (in READY) between the files.

namespace keptsynth {

// Offers the kept synthesiser to playbin ahead of GStreamer's own MIDI decoder, when that is
// installed; call once GStreamer has started. False when there is nothing to offer.
bool install();

} // namespace keptsynth
