#include "shell/launch/BusHandover.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dbus/dbus.h>
#include <dirent.h>
#include <fstream>
#include <memory>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace handover {
namespace {
// A window that runs answers at once; one that does not within this is taken for hung.
constexpr int kAnswerWithinMs = 3000;

std::string env(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

std::string homeFolder()
{
    std::string home = env("HOME");
    if (home.empty()) {
        if (const passwd* user = ::getpwuid(::getuid()); user != nullptr && user->pw_dir)
            home = user->pw_dir;
    }
    return home;
}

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

Message request(const char* interface, const char* method)
{
    return Message(dbus_message_new_method_call(Service, ObjectPath, interface, method));
}

// One round trip; a name nobody holds starts nothing.
Message call(DBusConnection* bus, DBusMessage* message, Error& error)
{
    dbus_message_set_auto_start(message, FALSE);
    return Message(
        dbus_connection_send_with_reply_and_block(bus, message, kAnswerWithinMs, &error));
}

bool appendString(DBusMessage* message, const std::string& text)
{
    const char* value = text.c_str();
    return dbus_message_append_args(message, DBUS_TYPE_STRING, &value, DBUS_TYPE_INVALID) != 0;
}

// The string a variant holds; empty when it holds something else.
std::string stringIn(DBusMessageIter* variant)
{
    DBusMessageIter inner;
    dbus_message_iter_recurse(variant, &inner);
    if (dbus_message_iter_get_arg_type(&inner) != DBUS_TYPE_STRING)
        return {};
    const char* value = nullptr;
    dbus_message_iter_get_basic(&inner, &value);
    return value != nullptr ? value : "";
}

// Whoever holds the name says who it is; one round trip, and none at all when nobody holds it.
bool isKorvane(DBusConnection* bus)
{
    Message get = request("org.freedesktop.DBus.Properties", "GetAll");
    if (!get || !appendString(get.get(), RootInterface))
        return false;
    Error error;
    const Message reply = call(bus, get.get(), error);
    DBusMessageIter all;
    if (!reply || !dbus_message_iter_init(reply.get(), &all) ||
        dbus_message_iter_get_arg_type(&all) != DBUS_TYPE_ARRAY)
        return false;
    std::string identity;
    std::string desktopEntry;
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
        if (name == nullptr || !dbus_message_iter_next(&field) ||
            dbus_message_iter_get_arg_type(&field) != DBUS_TYPE_VARIANT)
            continue;
        if (std::strcmp(name, "Identity") == 0)
            identity = stringIn(&field);
        else if (std::strcmp(name, "DesktopEntry") == 0)
            desktopEntry = stringIn(&field);
    }
    return identity == IdentityName && desktopEntry == DesktopEntryName;
}

// A bus that dbus-launch autolaunched is written down in ~/.dbus/session-bus/, one file per
// machine and display; the file stays when the bus is gone, its process does not.
bool autolaunchedBusRuns()
{
    const std::string folder = homeFolder() + "/.dbus/session-bus";
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir)
        return false;
    constexpr std::string_view pidKey = "DBUS_SESSION_BUS_PID=";
    while (const dirent* item = ::readdir(dir.get())) {
        const std::string path = folder + "/" + item->d_name;
        struct stat info
        {
        };
        if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            continue;
        std::ifstream file(path);
        if (!file)
            return true; // unreadable: ask the bus rather than guess
        bool told = false;
        for (std::string line; std::getline(file, line);) {
            if (line.compare(0, pidKey.size(), pidKey) != 0)
                continue;
            told = true;
            const pid_t pid = pid_t(std::atol(line.c_str() + pidKey.size()));
            if (pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM))
                return true;
        }
        if (!told)
            return true;
    }
    return false;
}
} // namespace

bool sessionBusMayRun()
{
    if (!env("DBUS_SESSION_BUS_ADDRESS").empty())
        return true;
    // Without an address libdbus takes the per-user socket, and without that it autolaunches
    // a bus through the X display: tens of milliseconds, before the window could be shown.
    const std::string runtime = env("XDG_RUNTIME_DIR");
    if (!runtime.empty() && ::access((runtime + "/bus").c_str(), F_OK) == 0)
        return true;
    if (env("DISPLAY").empty())
        return false; // no display, no autolaunch: libdbus finds no bus either
    return autolaunchedBusRuns();
}

Outcome handToRunningWindow(const std::string& uri, std::string* message)
{
    if (!sessionBusMayRun())
        return Outcome::Alone;
    Error error;
    const Bus bus(dbus_bus_get_private(DBUS_BUS_SESSION, &error));
    if (!bus)
        return Outcome::Alone;
    // A bus that goes away is this launch's to notice, not a reason to end it.
    dbus_connection_set_exit_on_disconnect(bus.get(), FALSE);
    // The name is ours by convention only: whoever holds it must say it is Korvane.
    if (!isKorvane(bus.get()))
        return Outcome::Alone;

    Message ask =
        uri.empty() ? request(RootInterface, "Raise") : request(PlayerInterface, "OpenUri");
    if (ask && !uri.empty() && !appendString(ask.get(), uri))
        ask.reset();
    if (!ask)
        return Outcome::Alone;
    const Message reply = call(bus.get(), ask.get(), error);
    if (reply)
        return Outcome::Taken;
    for (const char* gone : {DBUS_ERROR_NO_REPLY, DBUS_ERROR_TIMEOUT, DBUS_ERROR_SERVICE_UNKNOWN,
                             DBUS_ERROR_DISCONNECTED, DBUS_ERROR_NO_MEMORY})
        if (dbus_error_has_name(&error, gone))
            return Outcome::Alone;
    if (message)
        *message = error.message != nullptr ? error.message : "";
    return Outcome::Refused;
}

std::string fileUri(const std::string& absolutePath)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    for (const unsigned char c : absolutePath) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || std::strchr("-._~/", c) != nullptr;
        if (plain && c != '\0') {
            uri += char(c);
        } else {
            uri += '%';
            uri += hex[c >> 4];
            uri += hex[c & 15];
        }
    }
    return uri;
}

} // namespace handover
