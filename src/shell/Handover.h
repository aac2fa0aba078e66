#pragma once

#include <QString>

// One window per session: a launch first asks the session bus whether a Korvane window runs.
enum class Handover
{
    Taken,   // the running window took the file (or came to the front when none was given)
    Refused, // it runs but refused the file; the reason is in the message
    Alone,   // no bus, no Korvane there, or it did not answer: this launch is its own window
};

// file: an absolute path, or empty to only bring the running window to the front. Asks the
// session bus only when one may run; with none known this launch is alone, and starts none.
// It needs no application object: a second launch asks before it makes one.
Handover handToRunningWindow(const QString& file, QString* message = nullptr);

// Whether a session bus may run, found as libdbus finds one (the address in the environment,
// the per-user socket) or one it autolaunched earlier and that still runs. False only when
// connecting would have to start a bus, on which no window can be waiting yet.
bool sessionBusMayRun();
