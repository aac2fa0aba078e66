#pragma once

// Helpers for end-to-end tests: the program runs as a process on the X server and the sound
// server that scripts/with-desktop.sh starts. X11 is reached only through command-line tools
// (xdotool, xwininfo, xprop, import, xclip), sound only off the sink's monitor, so the program
// is seen as a user sees and hears it.

#include "support/MonitorRecorder.h"
#include "support/Program.h"
#include "support/SoundAnalysis.h"
#include "support/Tools.h"
#include "support/XWindows.h"
