#pragma once

#include <QDBusConnection>
#include <QString>

// One window per session: a launch first asks the session bus whether a Korvane window runs.
enum class Handover
{
    Taken,   // the running window took the file (or came to the front when none was given)
    Refused, // it runs but refused the file; the reason is in the message
    Alone,   // no bus, no Korvane there, or it did not answer: this launch is its own window
};

// file: an absolute path, or empty to only bring the running window to the front.
Handover handToRunningWindow(const QString& file, QString* message = nullptr,
                             const QDBusConnection& bus = QDBusConnection::sessionBus());
