#pragma once

// What a file wants of the plug-ins, told from its first bytes before GStreamer sees it: on a
// first run the helper has only the plug-ins it plays wave, MIDI and AVI with (see
// PluginRegistry.h), and an AVI whose picture or sound is of another codec would miss its
// decoder. Known at once, libav comes in before the open, instead of after an open that missed
// it; and when the window knows it as it starts the helper, libav loads while GStreamer starts.

#include <cstddef>
#include <span>

namespace mediahost::sniff {

// The helper's option for a first file that wants libav, given by the window that starts it.
inline constexpr const char* kLibavOption = "--expect-libav";

// Whether the AVI at the start of head has a stream the first plug-ins do not decode (a
// picture that is not JPEG or raw, a sound that is not PCM, A-law, mu-law or ADPCM). False for
// any other file, and for what cannot be read: an open that then misses a decoder still
// brings libav in.
bool wantsLibav(std::span<const unsigned char> head);

// The same for an open file, read from its start (the descriptor's offset is left as it is).
bool wantsLibav(int fd);

} // namespace mediahost::sniff
