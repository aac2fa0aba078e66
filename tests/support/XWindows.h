#pragma once

// Windows on the X server, seen and worked through command-line tools (xdotool, xwininfo,
// xprop, import), as a user sees them.

#include <QPoint>
#include <QRect>
#include <QString>
#include <optional>
#include <vector>

namespace korvane::e2e {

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

} // namespace korvane::e2e
