#include "shell/Handover.h"

#include "shell/Mpris.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <dbus/dbus.h>
#include <memory>

#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
#include <cerrno>
#include <csignal>
#endif

namespace {
// A window that runs answers at once; one that does not within this is taken for hung.
constexpr int kAnswerWithinMs = 3000;

struct CloseBus
{
    void operator()(DBusConnection* bus) const
    {
        dbus_connection_close(bus);
        dbus_connection_unref(bus);
    }
};
using Bus = std::unique_ptr<DBusConnection, CloseBus>;

struct UnrefMessage
{
    void operator()(DBusMessage* message) const { dbus_message_unref(message); }
};
using Message = std::unique_ptr<DBusMessage, UnrefMessage>;

struct Error : DBusError
{
    Error() { dbus_error_init(this); }
    ~Error() { dbus_error_free(this); }
    Error(const Error&) = delete;
    Error& operator=(const Error&) = delete;
};

QByteArray utf8(const QString& text)
{
    return text.toUtf8();
}

Message request(const QString& interface, const char* method)
{
    return Message(dbus_message_new_method_call(utf8(Mpris::Service).constData(),
                                                utf8(Mpris::ObjectPath).constData(),
                                                utf8(interface).constData(), method));
}

// One round trip; a name nobody holds starts nothing.
Message call(DBusConnection* bus, DBusMessage* message, Error& error)
{
    dbus_message_set_auto_start(message, FALSE);
    return Message(
        dbus_connection_send_with_reply_and_block(bus, message, kAnswerWithinMs, &error));
}

bool appendString(DBusMessage* message, const QString& text)
{
    const QByteArray bytes = utf8(text);
    const char* value = bytes.constData();
    return dbus_message_append_args(message, DBUS_TYPE_STRING, &value, DBUS_TYPE_INVALID) != 0;
}

// The string a variant holds; empty when it holds something else.
QString stringIn(DBusMessageIter* variant)
{
    DBusMessageIter inner;
    dbus_message_iter_recurse(variant, &inner);
    if (dbus_message_iter_get_arg_type(&inner) != DBUS_TYPE_STRING)
        return {};
    const char* value = nullptr;
    dbus_message_iter_get_basic(&inner, &value);
    return QString::fromUtf8(value);
}

// Whoever holds the name says who it is; one round trip, and none at all when nobody holds it.
bool isKorvane(DBusConnection* bus)
{
    Message get = request(QStringLiteral("org.freedesktop.DBus.Properties"), "GetAll");
    if (!get || !appendString(get.get(), Mpris::RootInterface))
        return false;
    Error error;
    const Message reply = call(bus, get.get(), error);
    if (!reply)
        return false;
    QString identity;
    QString desktopEntry;
    DBusMessageIter all;
    if (!dbus_message_iter_init(reply.get(), &all) ||
        dbus_message_iter_get_arg_type(&all) != DBUS_TYPE_ARRAY)
        return false;
    DBusMessageIter entry;
    for (dbus_message_iter_recurse(&all, &entry);
         dbus_message_iter_get_arg_type(&entry) == DBUS_TYPE_DICT_ENTRY;
         dbus_message_iter_next(&entry)) {
        DBusMessageIter field;
        dbus_message_iter_recurse(&entry, &field);
        if (dbus_message_iter_get_arg_type(&field) != DBUS_TYPE_STRING)
            continue;
        const char* name = nullptr;
        dbus_message_iter_get_basic(&field, &name);
        if (!dbus_message_iter_next(&field) ||
            dbus_message_iter_get_arg_type(&field) != DBUS_TYPE_VARIANT)
            continue;
        if (qstrcmp(name, "Identity") == 0)
            identity = stringIn(&field);
        else if (qstrcmp(name, "DesktopEntry") == 0)
            desktopEntry = stringIn(&field);
    }
    return identity == Mpris::IdentityName && desktopEntry == Mpris::DesktopEntryName;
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
    Error error;
    const Bus bus(dbus_bus_get_private(DBUS_BUS_SESSION, &error));
    if (!bus)
        return Handover::Alone;
    // A bus that goes away is this launch's to notice, not a reason to end it.
    dbus_connection_set_exit_on_disconnect(bus.get(), FALSE);
    // The name is ours by convention only: whoever holds it must say it is Korvane.
    if (!isKorvane(bus.get()))
        return Handover::Alone;

    Message ask;
    if (file.isEmpty()) {
        ask = request(Mpris::RootInterface, "Raise");
    } else {
        ask = request(Mpris::PlayerInterface, "OpenUri");
        if (ask && !appendString(ask.get(), QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded)))
            ask.reset();
    }
    if (!ask)
        return Handover::Alone;
    const Message reply = call(bus.get(), ask.get(), error);
    if (reply)
        return Handover::Taken;
    for (const char* gone : {DBUS_ERROR_NO_REPLY, DBUS_ERROR_TIMEOUT, DBUS_ERROR_SERVICE_UNKNOWN,
                             DBUS_ERROR_DISCONNECTED, DBUS_ERROR_NO_MEMORY})
        if (dbus_error_has_name(&error, gone))
            return Handover::Alone;
    if (message)
        *message = QString::fromUtf8(error.message);
    return Handover::Refused;
}
