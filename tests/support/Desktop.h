#pragma once

// Helpers for end-to-end tests: the program runs as a process on the X server and the sound
// server that scripts/with-desktop.sh starts. X11 is reached only through command-line tools
// (xdotool, xwininfo, xprop, import, xclip), sound only through parec, so the program is seen
// as a user sees and hears it.

#include "support/MonitorRecorder.h"

#include <QByteArray>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace korvane::e2e {

// --- environment

// Empty when DISPLAY and KORVANE_TEST_SINK are set; otherwise why the desktop is missing.
QString missingDesktop();

// Fails the test function it stands in when there is no desktop to run on.
#define KORVANE_REQUIRE_DESKTOP()                                                                  \
    do {                                                                                           \
        const QString missing_ = ::korvane::e2e::missingDesktop();                                 \
        if (!missing_.isEmpty())                                                                   \
            QFAIL(qPrintable(missing_));                                                           \
    } while (false)

// Output of one command-line tool, run to its end (bounded).
struct ToolResult
{
    bool started = false;
    bool finished = false;
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    bool ok() const { return started && finished && exitCode == 0; }
    QString describe() const; // for failure messages
};
ToolResult runTool(const QString& program, const QStringList& args, int timeoutMs = 10000);

// Polls condition (processing events) every 50 ms until it holds or timeoutMs is over.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs);

// --- windows (ids are X window ids)

using WindowId = qulonglong;

QString windowTitle(WindowId id);
// The window's inside (without the window manager's frame) in screen coordinates.
std::optional<QRect> clientRect(WindowId id);
bool isViewable(WindowId id);
WindowId activeWindow(); // 0 when none
// Value of a window property as xprop prints it ("" when the window has none).
QString windowProperty(WindowId id, const QString& property);
// True for dialogs: _NET_WM_WINDOW_TYPE_DIALOG or transient for another window.
bool isDialog(WindowId id);
// Visible windows of process pid; with a title, only those whose title is exactly it.
std::vector<WindowId> visibleWindows(qint64 pid, const QString& title = {});

// Input through the X server, as from a real mouse and keyboard (XTEST), not synthetic events.
bool clickAt(WindowId id, QPoint clientPoint);
bool typeText(const QString& text);  // into whatever has the keyboard focus
bool pressKeys(const QString& keys); // xdotool key names, e.g. "Return", "alt+F4", "ctrl+c"
bool activate(WindowId id);
// Asks the window manager to close the window (as its close button does).
bool closeWindow(WindowId id);

// Saves the window's picture as <dir>/<name>.png; returns the file's path, empty on failure.
QString screenshot(WindowId id, const QString& dir, const QString& name);
// The same of the whole screen, for when the window looked for is not found.
QString screenshotScreen(const QString& dir, const QString& name);

// The text a picture shows, as OCR (tesseract) reads it; empty when it reads nothing.
QString readText(const QString& imagePath);

// --- the program as a process

class Program
{
public:
    Program();
    ~Program(); // stops the program if it still runs

    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // Starts binary with a home and configuration folders of its own. env: "NAME=value"
    // entries added to (or replacing in) the environment it is given.
    bool start(const QString& binary, const QStringList& args = {}, const QStringList& env = {});
    qint64 pid() const;
    bool running() const;
    QString home() const { return home_.path(); }

    // The visible top-level window of this process with this exact title (bounded wait).
    // excluding: windows not to be taken (e.g. the main window when a box of the same title
    // is awaited).
    WindowId waitForWindow(const QString& title, int timeoutMs = 15000,
                           const std::vector<WindowId>& excluding = {});
    // Waits until the window's title is the given one.
    bool waitForTitle(WindowId id, const QString& title, int timeoutMs = 10000);

    // Waits for the process to end by itself.
    bool waitForExit(int timeoutMs);
    // Ends it: TERM, then KILL. Returns true when it ended on TERM.
    bool stop(int timeoutMs = 5000);
    QProcess::ExitStatus exitStatus() const { return process_.exitStatus(); }
    int exitCode() const { return process_.exitCode(); }

    // Everything the program printed so far (stdout and stderr together).
    QByteArray output();
    // Output, exit status and code, for failure messages. Cheap: QVERIFY2 builds its message
    // also when the check passes.
    QString describe();
    // The same and, for a program that still runs, where its threads are (gdb): a test that
    // gives up waiting on it has usually found it stuck. Slow; only once a check has failed.
    QString diagnose();
    QString backtrace() const;

private:
    QTemporaryDir home_;
    QProcess process_;
    QByteArray output_;
};

// --- sound analysis (pure; samples are in [-1, 1])

double rms(const std::vector<float>& samples);
// Amplitude of the sinusoid at hz in the samples (Hann-windowed Goertzel): a full-scale sine
// at hz gives about 1.0.
double toneAmplitude(const std::vector<float>& samples, int rate, double hz);
// The strongest frequency in [fromHz, toHz] (FFT peak, interpolated); 0 for no samples.
double dominantFrequency(const std::vector<float>& samples, int rate, double fromHz = 20,
                         double toHz = 10000);

struct SoundVerdict
{
    double rms = 0;
    double dominantHz = 0;
    double toneAmplitude = 0; // at the asked frequency
    double toneShare = 0;     // part of the sound's power that the tone at hz carries, 0..1
    QString describe() const;
};
SoundVerdict measure(const std::vector<float>& samples, int rate, double hz);

// The tone at hz is heard: it is the strongest frequency (within toleranceHz), carries most
// of the sound's power and is louder than minAmplitude.
bool hears(const SoundVerdict& v, double hz, double minAmplitude = 0.02, double toleranceHz = 10);
// Nothing audible: RMS under maxRms (default about -50 dBFS).
bool isSilent(const std::vector<float>& samples, double maxRms = 0.003);

} // namespace korvane::e2e
