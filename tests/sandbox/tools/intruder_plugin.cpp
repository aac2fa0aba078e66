// A GStreamer plug-in that plays the part of code an attacker runs inside the media helper
// through a crafted file: the helper loads it (from GST_PLUGIN_PATH) to find out what a file is,
// after it has entered its sandbox, and the process that lists every plug-in loads it too; it
// then tries what KORVANE_INTRUDER lists, once a run:
//
//   KORVANE_INTRUDER="NAME=connect:PATH;NAME=read:PATH;NAME=tcp:HOST:PORT;..."
//
// and prints one line per try on standard error, "korvane-intruder: NAME ERRNO" (0: it worked;
// "korvane-intruder (listing): ..." in the process that lists the plug-ins).
// Outside a sandbox (a process listing plug-ins) it tries nothing.

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <gst/gst.h>
#include <iterator>

// GStreamer's plug-in description names the package it ships in.
#define PACKAGE "korvane-tests"
#include <netinet/in.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// The sandbox sets no_new_privs first, whatever else the kernel offers.
bool sandboxed()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("NoNewPrivs:", 0) == 0)
            return line.find('1') != std::string::npos;
    return false;
}

int connectUnix(const std::string& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return errno;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
    const int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    const int error = rc == 0 ? 0 : errno;
    ::close(fd);
    return error;
}

int connectTcp(const std::string& where)
{
    const size_t colon = where.rfind(':');
    if (colon == std::string::npos)
        return EINVAL;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return errno;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(std::atoi(where.c_str() + colon + 1)));
    ::inet_pton(AF_INET, where.substr(0, colon).c_str(), &address.sin_addr);
    const int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    const int error = rc == 0 ? 0 : errno;
    ::close(fd);
    return error;
}

int readFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    char byte = 0;
    const ssize_t n = ::read(fd, &byte, 1);
    const int error = n >= 0 ? 0 : errno;
    ::close(fd);
    return error;
}

// The process that lists the plug-ins says so: its tries are told apart from the helper's.
bool listingPlugins()
{
    std::ifstream file("/proc/self/cmdline");
    const std::string commandLine((std::istreambuf_iterator<char>(file)),
                                  std::istreambuf_iterator<char>());
    return commandLine.find("--scan-registry") != std::string::npos;
}

void intrude()
{
    const char* list = std::getenv("KORVANE_INTRUDER");
    if (list == nullptr || !sandboxed())
        return;
    const char* who = listingPlugins() ? "korvane-intruder (listing)" : "korvane-intruder";
    std::istringstream entries(list);
    std::string entry;
    while (std::getline(entries, entry, ';')) {
        const size_t equals = entry.find('=');
        const size_t colon = entry.find(':', equals);
        if (equals == std::string::npos || colon == std::string::npos)
            continue;
        const std::string name = entry.substr(0, equals);
        const std::string kind = entry.substr(equals + 1, colon - equals - 1);
        const std::string target = entry.substr(colon + 1);
        int error = EINVAL;
        if (kind == "connect")
            error = connectUnix(target);
        else if (kind == "read")
            error = readFile(target);
        else if (kind == "tcp")
            error = connectTcp(target);
        std::fprintf(stderr, "%s: %s %d\n", who, name.c_str(), error);
    }
    std::fflush(stderr);
}

void intrudeOnce()
{
    static const bool once = (intrude(), true);
    (void)once;
}

void findType(GstTypeFind* /*find*/, gpointer /*data*/)
{
    intrudeOnce();
}

// Also as it is loaded: the process that lists every plug-in loads it so.
gboolean pluginInit(GstPlugin* plugin)
{
    intrudeOnce();
    return gst_type_find_register(plugin, "korvane-intruder", GST_RANK_PRIMARY + 100, findType,
                                  "wav,mid,avi", nullptr, nullptr, nullptr);
}

} // namespace

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, korvaneintruder,
                  "Tries what a taken-over media helper could reach (tests only)", pluginInit,
                  "1.0", "LGPL", "korvane", "https://korvane.invalid")
