#include "PrivateMounts.h"

#include "LinuxSandbox.h"
#include "Paths.h"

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

bool coveredBy(const std::string& path, const std::vector<std::string>& folders)
{
    return std::any_of(folders.begin(), folders.end(),
                       [&](const auto& f) { return path == f || isUnder(path, f); });
}

// The home folder is emptied when it is the user's own and no system folder.
bool hideableHome(const std::string& home)
{
    if (home.empty() || home == "/")
        return false;
    for (const char* system : {"/usr", "/etc", "/lib", "/lib64", "/bin", "/sbin", "/var", "/opt",
                               "/proc", "/sys", "/dev", "/boot", "/srv"}) {
        if (home == system || isUnder(system, home))
            return false;
    }
    struct stat info
    {
    };
    return ::stat(home.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid();
}

// The folders that are emptied: /tmp, /var/tmp, /run, the runtime folder and the home folder,
// each once.
std::vector<std::string> foldersToEmpty()
{
    std::vector<std::string> folders;
    for (const char* shared : {"/tmp", "/var/tmp", "/run"})
        if (const std::string real = realPath(shared); !real.empty() && !coveredBy(real, folders))
            folders.push_back(real);
    for (const char* name : {"XDG_RUNTIME_DIR", "HOME"}) {
        const char* value = std::getenv(name);
        if (value == nullptr || value[0] != '/')
            continue;
        const std::string real = realPath(value);
        if (real.empty() || coveredBy(real, folders))
            continue;
        if (std::strcmp(name, "HOME") == 0 && !hideableHome(real))
            continue;
        folders.push_back(real);
    }
    return folders;
}

// What the policy names in the folders that are emptied, to be put back there, parents first:
// the sound server's sockets themselves and its own folders, the files and folders readable
// or writable.
std::vector<std::string> pathsToKeep(const Policy& policy, const std::vector<std::string>& folders)
{
    std::vector<std::string> wanted = policy.sockets;
    wanted.insert(wanted.end(), policy.serverFolders.begin(), policy.serverFolders.end());
    wanted.insert(wanted.end(), policy.readOnly.begin(), policy.readOnly.end());
    wanted.insert(wanted.end(), policy.devices.begin(), policy.devices.end());
    wanted.insert(wanted.end(), policy.writable.begin(), policy.writable.end());
    wanted.insert(wanted.end(), policy.workFolders.begin(), policy.workFolders.end());
    std::vector<std::string> keep;
    for (const std::string& path : wanted) {
        const std::string real = realPath(path);
        const bool hidden = std::any_of(folders.begin(), folders.end(),
                                        [&](const auto& f) { return isUnder(real, f); });
        if (!real.empty() && hidden && std::find(keep.begin(), keep.end(), real) == keep.end())
            keep.push_back(real);
    }
    std::stable_sort(keep.begin(), keep.end(),
                     [](const auto& a, const auto& b) { return a.size() < b.size(); });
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

// Empties the folders, makes the client's folders anew and puts back what was kept. Puts back
// also when a folder could not be emptied: the sound server stays reachable.
void emptyAndPutBack(const std::vector<std::string>& folders,
                     const std::vector<std::string>& clientFolders, const std::vector<Kept>& kept,
                     std::string& error)
{
    for (const std::string& folder : folders) {
        if (std::filesystem::is_directory(folder) &&
            ::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC,
                    "mode=0755,size=64k") != 0) {
            error = "cannot empty " + folder + " in the sandbox: " + errorText(errno);
            break;
        }
    }
    // The sound client's folder, made anew where it was emptied: the user's own, as the client
    // checks, with only the sockets put back below.
    for (const std::string& folder : clientFolders) {
        std::error_code fsError;
        if (std::filesystem::create_directories(folder, fsError))
            ::chmod(folder.c_str(), 0700);
    }
    for (const Kept& socket : kept)
        if (!putBack(socket, error))
            break;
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
    std::vector<std::string> clientFolders;
    for (const std::string& folder : policy.clientFolders)
        if (const std::string real = realPath(folder); !real.empty() && coveredBy(real, folders))
            clientFolders.push_back(real);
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
    // A sound server on the network keeps the machine's network (and its abstract sockets).
    const bool network = !policy.tcpPorts.empty();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS | (network ? 0 : CLONE_NEWNET)) != 0)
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
    emptyAndPutBack(folders, clientFolders, kept, outcome.error);
    closeKept();
    if (!outcome.error.empty())
        return;
    if (!dropCapabilities()) {
        outcome.error = "cannot drop the sandbox's capabilities: " + errorText(errno);
        return;
    }
    outcome.mounts = true;
    outcome.network = network;
}

} // namespace korvane::sandbox::linux_sandbox
