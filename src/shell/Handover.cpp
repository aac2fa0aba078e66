#include "shell/Handover.h"

#include "shell/Mpris.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
#include <cerrno>
#include <csignal>
#endif

namespace {
// A window that runs answers at once; one that does not within this is taken for hung.
constexpr int kAnswerWithinMs = 3000;

// Whoever holds the name says who it is; one round trip, and none at all when nobody holds it.
bool isKorvane(const QDBusConnection& bus)
{
    QDBusMessage get = QDBusMessage::createMethodCall(
        Mpris::Service, Mpris::ObjectPath, QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("GetAll"));
    get << Mpris::RootInterface;
    get.setAutoStartService(false);
    const QDBusReply<QVariantMap> reply = bus.call(get, QDBus::Block, kAnswerWithinMs);
    if (!reply.isValid())
        return false;
    const QVariantMap root = reply.value();
    return root.value(QStringLiteral("Identity")).toString() == Mpris::IdentityName &&
           root.value(QStringLiteral("DesktopEntry")).toString() == Mpris::DesktopEntryName;
}

#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
// A bus that dbus-launch autolaunched is written down in ~/.dbus/session-bus/, one file per
// machine and display; the file stays when the bus is gone, its process does not.
bool autolaunchedBusRuns()
{
    const QDir folder(QDir::homePath() + QStringLiteral("/.dbus/session-bus"));
    const QStringList names = folder.entryList(QDir::Files);
    for (const QString& name : names) {
        QFile file(folder.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            return true; // unreadable: ask the bus rather than guess
        bool told = false;
        while (!file.atEnd()) {
            const QByteArray line = file.readLine(256).trimmed();
            if (!line.startsWith("DBUS_SESSION_BUS_PID="))
                continue;
            told = true;
            const pid_t pid = line.mid(int(sizeof "DBUS_SESSION_BUS_PID=") - 1).toInt();
            if (pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM))
                return true;
        }
        if (!told)
            return true;
    }
    return false;
}
#endif
} // namespace

bool sessionBusMayRun()
{
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return true;
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
    // Without an address libdbus takes the per-user socket, and without that it autolaunches
    // a bus through the X display: tens of milliseconds, before the window could be shown.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus")))
        return true;
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return false; // no display, no autolaunch: libdbus finds no bus either
    return autolaunchedBusRuns();
#else
    return true;
#endif
}

Handover handToRunningWindow(const QString& file, QString* message)
{
    if (!sessionBusMayRun())
        return Handover::Alone;
    return handToRunningWindow(file, message, QDBusConnection::sessionBus());
}

Handover handToRunningWindow(const QString& file, QString* message, const QDBusConnection& bus)
{
    if (!bus.isConnected() || !bus.interface())
        return Handover::Alone;
    // The name is ours by convention only: whoever holds it must say it is Korvane.
    if (!isKorvane(bus))
        return Handover::Alone;

    QDBusMessage request;
    if (file.isEmpty()) {
        request = QDBusMessage::createMethodCall(Mpris::Service, Mpris::ObjectPath,
                                                 Mpris::RootInterface, QStringLiteral("Raise"));
    } else {
        request = QDBusMessage::createMethodCall(Mpris::Service, Mpris::ObjectPath,
                                                 Mpris::PlayerInterface, QStringLiteral("OpenUri"));
        request << QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded);
    }
    const QDBusMessage reply = bus.call(request, QDBus::Block, kAnswerWithinMs);
    if (reply.type() == QDBusMessage::ReplyMessage)
        return Handover::Taken;
    const QString error = reply.errorName();
    if (error == QLatin1String("org.freedesktop.DBus.Error.NoReply") ||
        error == QLatin1String("org.freedesktop.DBus.Error.Timeout") ||
        error == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
        error == QLatin1String("org.freedesktop.DBus.Error.Disconnected"))
        return Handover::Alone;
    if (message)
        *message = reply.errorMessage();
    return Handover::Refused;
}
