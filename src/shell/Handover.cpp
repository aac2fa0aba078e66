/*
 * Translates between Qt's strings and the std::string interface of the handover namespace, which
 * does the actual asking.
 */
#include "shell/Handover.h"

#include "shell/launch/BusHandover.h"

#include <QFile>
#include <string>

bool sessionBusMayRun()
{
    return handover::sessionBusMayRun();
}

Handover handToRunningWindow(const QString& file, QString* message)
{
    // An empty file stays an empty string rather than becoming a URI.
    const std::string uri =
        file.isEmpty() ? std::string() : handover::fileUri(QFile::encodeName(file).toStdString());
    std::string told;
    switch (handover::handToRunningWindow(uri, &told)) {
    case handover::Outcome::Taken:
        return Handover::Taken;
    case handover::Outcome::Refused:
        // message may be null, and is written only on refusal.
        if (message)
            *message = QString::fromStdString(told);
        return Handover::Refused;
    case handover::Outcome::Alone:
        break;
    }
    return Handover::Alone;
}
