#include "PrivateMounts.h"

#include "LinuxSandbox.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <linux/capability.h>
#include <linux/mount.h>
#include <sched.h>
#include <string_view>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace korvane::sandbox::linux_sandbox {

namespace {

std::string errorText(int error)
{
    return std::strerror(error);
}

bool writeFile(const char* path, const std::string& text)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return written;
}

bool isUnder(const std::string& path, const std::string& folder)
{
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
           path[folder.size()] == '/';
}

// The folders that are emptied: /tmp, /run and the runtime folder, each once.
std::vector<std::string> foldersToEmpty()
{
    std::vector<std::string> folders = {"/tmp", "/run"};
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
        std::error_code error;
        const std::string real = std::filesystem::canonical(runtime, error).string();
        const bool covered = std::any_of(folders.begin(), folders.end(), [&](const auto& f) {
            return real == f || isUnder(real, f);
        });
        if (!error && !covered)
            folders.push_back(real);
    }
    return folders;
}

// A sound server that starts (or starts again) after the sandbox makes a new socket, so the
// folder a socket is in is kept rather than the socket, unless that folder is one of those
// emptied (PipeWire's socket lies in the runtime folder itself). A missing folder is made, as
// the server would make it, for a server that is not there yet.
std::string socketKept(const std::string& socket, const std::vector<std::string>& folders)
{
    const std::filesystem::path parent = std::filesystem::path(socket).parent_path();
    std::error_code error;
    const std::string real = std::filesystem::weakly_canonical(parent, error).string();
    const bool emptied = std::any_of(folders.begin(), folders.end(),
                                     [&](const auto& f) { return real == f || isUnder(f, real); });
    if (error || emptied)
        return socket;
    if (std::filesystem::create_directories(real, error))
        ::chmod(real.c_str(), 0700);
    return error ? socket : real;
}

// What the policy names in the folders that are emptied, to be put back there.
std::vector<std::string> pathsToKeep(const Policy& policy, const std::vector<std::string>& folders)
{
    std::vector<std::string> wanted;
    for (const std::string& socket : policy.sockets)
        wanted.push_back(socketKept(socket, folders));
    wanted.insert(wanted.end(), policy.readOnly.begin(), policy.readOnly.end());
    wanted.insert(wanted.end(), policy.devices.begin(), policy.devices.end());
    std::vector<std::string> keep;
    for (const std::string& path : wanted) {
        std::error_code error;
        const std::string real = std::filesystem::canonical(path, error).string();
        const bool hidden = std::any_of(folders.begin(), folders.end(),
                                        [&](const auto& f) { return isUnder(real, f); });
        if (!error && hidden && std::find(keep.begin(), keep.end(), real) == keep.end())
            keep.push_back(real);
    }
    return keep;
}

struct Kept
{
    std::string path; // where it is, resolved
    int fd;           // a detached copy of its mount, from before the folders were emptied
};

// Mounts what was kept from before onto its own path in the emptied folder.
bool putBack(const Kept& socket, std::string& error)
{
    struct stat info
    {
    };
    std::error_code fsError;
    if (::fstat(socket.fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        std::filesystem::create_directories(socket.path, fsError);
    } else {
        std::filesystem::create_directories(std::filesystem::path(socket.path).parent_path(),
                                            fsError);
        const int placeholder = ::open(socket.path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (placeholder >= 0)
            ::close(placeholder);
    }
    if (::syscall(SYS_move_mount, socket.fd, "", AT_FDCWD, socket.path.c_str(),
                  MOVE_MOUNT_F_EMPTY_PATH) != 0) {
        error = "cannot keep " + socket.path + " in the sandbox: " + errorText(errno);
        return false;
    }
    return true;
}

bool dropCapabilities()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    return ::syscall(SYS_capset, &header, data) == 0;
}

} // namespace

void hideSockets(const Policy& policy, Outcome& outcome)
{
    const std::vector<std::string> folders = foldersToEmpty();
    const std::vector<std::string> keep = pathsToKeep(policy, folders);
    std::vector<Kept> kept;
    const auto closeKept = [&kept] {
        for (const Kept& socket : kept)
            ::close(socket.fd);
    };

    // Until a folder is emptied, a refusal (user namespaces turned off, AppArmor giving the
    // namespace no rights, a kernel without open_tree) only means there are none here.
    const auto refused = [&outcome, &closeKept](const char* step) {
        closeKept();
        const int error = errno;
        if (error == EPERM || error == EACCES || error == ENOSPC || error == EINVAL ||
            error == ENOSYS || error == EUSERS) {
            addMissing(outcome, std::string("this system gives no private namespaces (") + step +
                                    ": " + errorText(error) +
                                    "), so the media helper can reach every named unix socket");
        } else {
            outcome.error =
                std::string("cannot make private namespaces (") + step + "): " + errorText(error);
        }
    };

    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS | CLONE_NEWNET) != 0)
        return refused("unshare");
    // The same user inside as outside, so that the sound server knows it.
    if (!writeFile("/proc/self/setgroups", "deny") ||
        !writeFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
        !writeFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1"))
        return refused("user map");
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return refused("mount");
    // A copy of each, detached, taken in these namespaces before the folders are emptied.
    for (const std::string& path : keep) {
        const int fd = static_cast<int>(
            ::syscall(SYS_open_tree, AT_FDCWD, path.c_str(), OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC));
        if (fd < 0)
            return refused("open_tree");
        kept.push_back({path, fd});
    }
    for (const std::string& folder : folders) {
        if (std::filesystem::is_directory(folder) &&
            ::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC,
                    "mode=0755,size=64k") != 0) {
            outcome.error = "cannot empty " + folder + " in the sandbox: " + errorText(errno);
            break;
        }
    }
    // Back in place also when a folder could not be emptied: the sound server stays reachable.
    for (const Kept& socket : kept)
        if (!putBack(socket, outcome.error))
            break;
    closeKept();
    if (!outcome.error.empty())
        return;
    if (!dropCapabilities()) {
        outcome.error = "cannot drop the sandbox's capabilities: " + errorText(errno);
        return;
    }
    outcome.mounts = true;
}

} // namespace korvane::sandbox::linux_sandbox
