// The program's entry. A second launch with a file (or none) hands it to the window that runs in
// this session and ends, having loaded nothing of Qt's; any other launch becomes the window.

#include "shell/launch/BusHandover.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// The window beside this program (the build), else where it is installed.
std::string windowProgram()
{
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        const std::filesystem::path beside = self.parent_path() / "korvane-window";
        if (::access(beside.c_str(), X_OK) == 0)
            return beside;
    }
    return KORVANE_WINDOW_INSTALLED;
}

// The URI of the file a launch names, when it names an existing file the plain way; empty
// when the window has to read the command line itself (options, URIs, missing files, folders:
// it answers, refuses or reports those in the user's language).
bool plainFile(int argc, char** argv, std::string& uri)
{
    for (int i = 1; i < argc; ++i)
        if (argv[i][0] == '-' || argv[i][0] == '\0')
            return false;
    if (argc < 2)
        return true;
    const std::string given = argv[1];
    if (given.find("://") != std::string::npos)
        return false;
    std::error_code error;
    const std::filesystem::path path = std::filesystem::absolute(given, error).lexically_normal();
    struct stat info
    {
    };
    if (error || ::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    uri = handover::fileUri(path);
    return true;
}
} // namespace

int main(int argc, char** argv)
{
    std::string uri;
    if (plainFile(argc, argv, uri)) {
        std::string refusal;
        switch (handover::handToRunningWindow(uri, &refusal)) {
        case handover::Outcome::Taken:
            return 0;
        case handover::Outcome::Refused:
            std::fprintf(stderr, "Korvane: %s\n", refusal.c_str());
            return 1;
        case handover::Outcome::Alone:
            break;
        }
    }
    const std::string window = windowProgram();
    ::execv(window.c_str(), argv);
    std::fprintf(stderr, "Korvane: %s cannot be started: %s\n", window.c_str(),
                 std::strerror(errno));
    return 127;
}
