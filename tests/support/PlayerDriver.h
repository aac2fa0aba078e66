#pragma once

// Drives the real player window the way a user does, for end-to-end tests.

#include "shell/PlayformLayout.h"
#include "support/Desktop.h"

#include <QPoint>
#include <QString>

namespace korvane::e2e {

// Client coordinates of the main window's controls.
inline constexpr QPoint LoadButton = PlayformLayout::LoadClick;
inline constexpr QPoint PlayButton = PlayformLayout::PlayClick;
inline constexpr QPoint PauseButton = PlayformLayout::PauseClick;
inline constexpr QPoint PreviousButton = PlayformLayout::PreviousClick;
inline constexpr QPoint RepeatBox = PlayformLayout::RepeatClick;
inline constexpr QRect Slider = PlayformLayout::Slider;

// How long the window may take to answer, generous for a sanitizer build on a busy machine.
inline constexpr int UiMs = 20000;

// How long after Play (or a media key, or a drag that starts playing) the first sound may
// come; also after a resume: what a user accepts, with room for a sanitizer build on a busy
// machine. A sound that needs longer is a fault. Every test that waits for a first sound uses
// this one number.
inline constexpr int FirstSoundMs = 1000;

QString artifactsFolder();

// Starts the program and waits for its window; 0 when it did not come up.
WindowId startPlayer(Program& program);

// "Load file" (at loadButton, in client pixels), the path typed into the file dialog,
// Return. Fails the test when the dialog does not come and go.
void loadThroughDialog(Program& program, WindowId main, const QString& path,
                       QPoint loadButton = LoadButton);

// Waits until the window's caption is the loaded file's name; fails the test otherwise.
void waitForLoaded(Program& program, WindowId main, const QString& caption);

// Both: loads path through the dialog and waits until the caption names the file.
void loadAndWait(Program& program, WindowId main, const QString& path);

// Presses Play and fails the test unless the tone at hz is heard within onsetMs.
void playAndHear(Program& program, WindowId main, MonitorRecorder& recorder, double hz,
                 int onsetMs);

// Waits for the program's error box, until what it says holds every one of texts (read off
// its picture, saved as <name>.png; spaces do not count, OCR is loose about them), and closes
// it with Return. Fails the test when no box comes, it says something else, or it stays.
void answerErrorBox(Program& program, WindowId main, const QStringList& texts, const QString& name);

// What the boxes the program shows besides its main window say (read off their pictures);
// empty when it shows none.
QString boxesShown(Program& program, WindowId main);

// For a failure message: the sound, the boxes shown and where the program's threads are.
QString whyNotHeard(Program& program, WindowId main, const SoundVerdict& verdict);

// Closes the window as its close button does and waits for a clean exit.
void closePlayer(Program& program, WindowId main);

// Presses the left button at from, moves to to in steps, and lets go there.
bool dragWithMouse(WindowId id, QPoint from, QPoint to, int steps = 8);
// The same from a point of one window to a point of another (client pixels of each).
bool dragToWindow(WindowId source, QPoint from, WindowId target, QPoint to, int steps = 8);

// Right-clicks the window and picks the context menu's item with the keyboard (1 = first).
bool chooseFromMenu(WindowId id, QPoint at, int item);

// Waits (bounded) until a quarter second carries the tone, then judges the next second.
SoundVerdict listenForTone(MonitorRecorder& recorder, double hz, int onsetMs);
// Waits (bounded) until a quarter second is silent, then returns the next second.
std::vector<float> listenForSilence(MonitorRecorder& recorder, int stopMs);

} // namespace korvane::e2e
