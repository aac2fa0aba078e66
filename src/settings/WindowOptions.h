#pragma once

class QWidget;

// The player window's options as the settings file keeps them beside its position.
struct WindowOptions
{
    bool showHint = true;
    bool alwaysOnTop = true;
};

// Moves a window being created to its stored position and gives the stored options.
WindowOptions readWindowSettings(QWidget& form);

// Stores the window's position and options; the position it was given at start is written back
// unchanged when the window could not stand there and the user has not moved it since.
void writeWindowSettings(const QWidget& form, const WindowOptions& options);
