#pragma once

// One window per session: a launch first asks the session bus whether a Korvane window runs.
// Plain C++ and libdbus, so that a second launch asks before it loads anything of Qt's.

#include <string>

namespace handover {

inline constexpr const char* Service = "org.mpris.MediaPlayer2.korvane";
inline constexpr const char* ObjectPath = "/org/mpris/MediaPlayer2";
inline constexpr const char* RootInterface = "org.mpris.MediaPlayer2";
inline constexpr const char* PlayerInterface = "org.mpris.MediaPlayer2.Player";
inline constexpr const char* IdentityName = "Korvane";
inline constexpr const char* DesktopEntryName = "org.korvane.Korvane";

enum class Outcome
{
    Taken,   // the running window took the file (or came to the front when none was given)
    Refused, // it runs but refused the file; the reason is in the message
    Alone,   // no bus, no Korvane there, or it did not answer: this launch is its own window
};

// uri: a file:// URI, or empty to only bring the running window to the front. Asks the session
// bus only when one may run; with none known this launch is alone, and starts none.
Outcome handToRunningWindow(const std::string& uri, std::string* message = nullptr);

// Whether a session bus may run, found as libdbus finds one (the address in the environment,
// the per-user socket) or one it autolaunched earlier and that still runs. False only when
// connecting would have to start a bus, on which no window can be waiting yet.
bool sessionBusMayRun();

// The file:// URI of an absolute path, every byte but the unreserved ones and '/' escaped.
std::string fileUri(const std::string& absolutePath);

} // namespace handover
