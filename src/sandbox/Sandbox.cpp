#include "Sandbox.h"

#include "Paths.h"

#include <algorithm>
#include <alsa/asoundlib.h>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netdb.h>
#include <optional>
#include <poll.h>
#include <sstream>
#include <string_view>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#ifdef __linux__
#include "LinuxSandbox.h"
#endif

namespace korvane::sandbox {

namespace {

std::string envOr(const char* name, const std::string& fallback = {})
{
    const char* value = std::getenv(name);
    return value && *value ? std::string(value) : fallback;
}

void appendSearchPath(std::vector<std::string>& into, const std::string& list)
{
    std::string_view rest(list);
    while (!rest.empty()) {
        const size_t colon = rest.find(':');
        const std::string_view entry = rest.substr(0, colon);
        if (!entry.empty() && entry.front() == '/')
            into.emplace_back(entry);
        if (colon == std::string_view::npos)
            break;
        rest.remove_prefix(colon + 1);
    }
}

// A file named by the environment only counts when it is a regular file: a variable pointing
// at a folder (or at the home folder itself) must not open that folder up.
void appendRegularFile(std::vector<std::string>& into, const std::string& path)
{
    std::error_code error;
    if (!path.empty() && path.front() == '/' && std::filesystem::is_regular_file(path, error))
        into.push_back(path);
}

// --- the sound server, found as the sound client finds it --------------------------------

std::string trimmed(std::string_view text)
{
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return {};
    const size_t last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

// The value of one key in one client.conf ("key = value" lines, ';' or '#' comments), empty
// when the file does not set it.
std::string confValue(const std::string& file, std::string_view key, bool& found)
{
    std::ifstream in(file);
    found = static_cast<bool>(in);
    std::string value;
    std::string line;
    while (std::getline(in, line)) {
        const std::string text = trimmed(line);
        if (text.empty() || text.front() == ';' || text.front() == '#')
            continue;
        const size_t equals = text.find('=');
        if (equals != std::string::npos && trimmed(text.substr(0, equals)) == key)
            value = trimmed(text.substr(equals + 1));
    }
    return value;
}

// The client's own configuration file, as it looks for it, then its .d folder's files, each
// later one setting the key again.
std::string clientConfValue(std::string_view key)
{
    std::vector<std::string> candidates;
    const std::string explicitFile = envOr("PULSE_CLIENTCONFIG");
    if (!explicitFile.empty()) {
        candidates.push_back(explicitFile);
    } else {
        const std::string configPath = envOr("PULSE_CONFIG_PATH");
        const std::string home = envOr("HOME");
        if (!configPath.empty())
            candidates.push_back(configPath + "/client.conf");
        else if (!home.empty())
            candidates.insert(candidates.end(),
                              {home + "/.pulse/client.conf", home + "/.config/pulse/client.conf"});
        candidates.emplace_back("/etc/pulse/client.conf");
    }
    for (const std::string& file : candidates) {
        bool found = false;
        std::string value = confValue(file, key, found);
        if (!found)
            continue;
        std::error_code error;
        std::vector<std::string> extra;
        for (const auto& entry : std::filesystem::directory_iterator(file + ".d", error))
            if (entry.path().extension() == ".conf")
                extra.push_back(entry.path().string());
        std::sort(extra.begin(), extra.end());
        for (const std::string& more : extra) {
            bool read = false;
            std::string again = confValue(more, key, read);
            if (!again.empty())
                value = again;
        }
        return value;
    }
    return {};
}

std::string machineId()
{
    for (const char* file : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        std::ifstream in(file);
        std::string id;
        if (in >> id)
            return id;
    }
    return {};
}

// Where the client keeps its runtime files and looks for the server's socket.
std::string pulseRuntimeFolder()
{
    std::string explicitPath = envOr("PULSE_RUNTIME_PATH");
    if (!explicitPath.empty())
        return explicitPath;
    const std::string runtime = envOr("XDG_RUNTIME_DIR");
    if (!runtime.empty())
        return runtime + "/pulse";
    // Without a runtime folder: a link in the configuration folder to a folder in /tmp.
    const std::string home = envOr("HOME");
    const std::string id = machineId();
    if (home.empty() || id.empty())
        return {};
    std::error_code error;
    const std::filesystem::path link = home + "/.config/pulse/" + id + "-runtime";
    const std::filesystem::path target = std::filesystem::read_symlink(link, error);
    return error ? link.string() : target.string();
}

// One entry of a server list: "unix:PATH", "/PATH", "tcp:HOST[:PORT]", "tcp4:", "tcp6:",
// "HOST[:PORT]", "[V6]:PORT", optionally behind "{machine-id}" (for that machine only).
std::optional<SoundServer> parseServer(std::string entry)
{
    if (entry.starts_with('{')) {
        const size_t close = entry.find('}');
        if (close == std::string::npos || entry.substr(1, close - 1) != machineId())
            return std::nullopt;
        entry.erase(0, close + 1);
    }
    SoundServer server;
    server.address = entry;
    if (entry.starts_with("unix:"))
        entry.erase(0, 5);
    if (entry.starts_with('/')) {
        server.socket = entry;
        return server;
    }
    for (const char* prefix : {"tcp:", "tcp4:", "tcp6:"}) {
        if (entry.starts_with(prefix)) {
            entry.erase(0, std::strlen(prefix));
            break;
        }
    }
    server.port = 4713;
    std::string host = entry;
    if (entry.starts_with('[')) {
        const size_t close = entry.find(']');
        if (close == std::string::npos)
            return std::nullopt;
        host = entry.substr(1, close - 1);
        entry.erase(0, close + 1);
        if (entry.starts_with(':'))
            server.port = std::atoi(entry.c_str() + 1);
    } else if (const size_t colon = entry.rfind(':'); colon != std::string::npos) {
        host = entry.substr(0, colon);
        server.port = std::atoi(entry.c_str() + colon + 1);
    }
    if (host.empty() || server.port <= 0 || server.port > 65535)
        return std::nullopt;
    server.host = host;
    return server;
}

std::vector<SoundServer> soundServers()
{
    std::string list = envOr("PULSE_SERVER");
    if (list.empty())
        list = clientConfValue("default-server");
    std::vector<SoundServer> servers;
    if (list.empty()) {
        // The user's own server, then a system-wide one.
        const std::string folder = pulseRuntimeFolder();
        if (!folder.empty())
            servers.push_back({"unix:" + folder + "/native", folder + "/native", {}, 0, false});
        servers.push_back({"unix:/var/run/pulse/native", "/var/run/pulse/native", {}, 0, false});
        return servers;
    }
    std::istringstream words(list);
    std::string entry;
    while (words >> entry)
        if (auto server = parseServer(entry))
            servers.push_back(*server);
    return servers;
}

bool ownedFolder(const std::string& path)
{
    struct stat info
    {
    };
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid();
}

// A missing folder of a sound server's socket is made, as the server would make it, for a
// server that is not there yet, but only below a folder of the user's own in the user's
// folders (the temporary folders, the runtime folder, home): nothing in the system's.
void makeServerFolder(const std::string& socket)
{
    const std::filesystem::path parent = std::filesystem::path(socket).parent_path();
    std::error_code error;
    if (parent.empty() || std::filesystem::exists(parent, error))
        return;
    std::filesystem::path existing = parent;
    while (existing != existing.root_path() && !std::filesystem::exists(existing, error))
        existing = existing.parent_path();
    const std::string base = realPath(existing.string());
    if (base.empty() || !ownedFolder(base))
        return;
    bool userFolder = isUnder(base, "/tmp") || isUnder(base, "/var/tmp");
    for (const char* name : {"XDG_RUNTIME_DIR", "HOME", "TMPDIR"}) {
        const std::string folder = realPath(envOr(name));
        userFolder = userFolder || (!folder.empty() && folder != "/" &&
                                    (base == folder || isUnder(base, folder)));
    }
    if (userFolder && std::filesystem::create_directories(parent, error))
        ::chmod(parent.c_str(), 0700);
}

// A folder the sound server made for itself: owned by the user, holding nothing but its
// sockets (the one named, PulseAudio's D-Bus one) and its pid and lock files, and none of the
// folders other programs share.
bool serverOwnFolder(const std::string& folder, const std::string& socketName = "native")
{
    if (!ownedFolder(folder))
        return false;
    std::error_code error;
    const std::string real = std::filesystem::canonical(folder, error).string();
    if (error)
        return false;
    for (const std::string& shared :
         {std::string("/"), std::string("/tmp"), std::string("/var/tmp"), std::string("/run"),
          envOr("HOME"), envOr("XDG_RUNTIME_DIR")}) {
        std::error_code sharedError;
        if (!shared.empty() && std::filesystem::equivalent(real, shared, sharedError))
            return false;
    }
    for (const auto& entry : std::filesystem::directory_iterator(real, error)) {
        const std::string name = entry.path().filename().string();
        const auto status = entry.symlink_status(error);
        const bool socket =
            std::filesystem::is_socket(status) && (name == socketName || name == "dbus-socket");
        const bool own =
            std::filesystem::is_regular_file(status) && (name == "pid" || name.ends_with(".lock"));
        if (!socket && !own)
            return false;
    }
    return !error;
}

void offerSoundServers(Policy& policy)
{
    policy.servers = soundServers();
    // The client's folder is checked before a connection, also when the server is named.
    const std::string clientFolder = pulseRuntimeFolder();
    if (!clientFolder.empty() && serverOwnFolder(clientFolder))
        policy.serverFolders.push_back(clientFolder);
    else if (!clientFolder.empty() && ownedFolder(clientFolder))
        policy.clientFolders.push_back(clientFolder);
    for (const SoundServer& server : policy.servers) {
        if (!server.socket.empty()) {
            const std::string folder = std::filesystem::path(server.socket).parent_path().string();
            const bool own = std::find(policy.serverFolders.begin(), policy.serverFolders.end(),
                                       folder) != policy.serverFolders.end();
            const std::string name = std::filesystem::path(server.socket).filename().string();
            if (!own && serverOwnFolder(folder, name))
                policy.serverFolders.push_back(folder);
            else if (!own)
                policy.sockets.push_back(server.socket);
        } else if (std::find(policy.tcpPorts.begin(), policy.tcpPorts.end(), server.port) ==
                   policy.tcpPorts.end()) {
            policy.tcpPorts.push_back(server.port);
        }
    }
    if (!policy.tcpPorts.empty()) {
        // The host's name is looked up inside, from these.
        policy.readOnly.insert(policy.readOnly.end(),
                               {"/etc/hosts", "/etc/host.conf", "/etc/nsswitch.conf",
                                "/etc/resolv.conf", "/etc/gai.conf"});
    }
    // PipeWire's own socket, for ALSA's PipeWire plug-in.
    const std::string runtime = envOr("XDG_RUNTIME_DIR");
    const std::string pipewire = envOr("PIPEWIRE_REMOTE", "pipewire-0");
    if (pipewire.front() == '/')
        policy.sockets.push_back(pipewire);
    else if (!runtime.empty())
        policy.sockets.push_back(runtime + "/" + pipewire);
}

// --- ALSA's file plug-in ------------------------------------------------------------------

// Every "file" a "type file" definition of ALSA's configuration names by an absolute path: the
// file plug-in writes what it plays there.
void collectAlsaFiles(snd_config_t* node, std::vector<std::string>& into, int depth = 0)
{
    if (depth > 16 || snd_config_get_type(node) != SND_CONFIG_TYPE_COMPOUND)
        return;
    snd_config_t* type = nullptr;
    snd_config_t* file = nullptr;
    const char* typeName = nullptr;
    const char* fileName = nullptr;
    if (snd_config_search(node, "type", &type) == 0 &&
        snd_config_get_string(type, &typeName) == 0 && std::strcmp(typeName, "file") == 0 &&
        snd_config_search(node, "file", &file) == 0 &&
        snd_config_get_string(file, &fileName) == 0 && fileName[0] == '/' &&
        std::strchr(fileName, '%') == nullptr)
        into.emplace_back(fileName);
    snd_config_iterator_t next;
    snd_config_iterator_t i;
    snd_config_for_each(i, next, node)
    {
        collectAlsaFiles(snd_config_iterator_entry(i), into, depth + 1);
    }
}

std::vector<std::string> alsaOutputFiles()
{
    std::vector<std::string> files;
    snd_config_t* top = nullptr;
    if (snd_config_update_ref(&top) < 0 || top == nullptr)
        return files;
    snd_config_t* pcms = nullptr;
    if (snd_config_search(top, "pcm", &pcms) == 0)
        collectAlsaFiles(pcms, files);
    snd_config_unref(top);
    return files;
}

} // namespace

Policy mediaPolicy()
{
    Policy policy;
    auto& ro = policy.readOnly;

    // The plug-ins and every library they load lazily, the data they read (locales, ALSA's
    // configuration, the General MIDI sound fonts under /usr/share/sounds/sf2, zoneinfo).
    ro.insert(ro.end(), {"/usr/lib", "/usr/lib64", "/usr/lib32", "/lib", "/lib64", "/usr/local/lib",
                         "/usr/share", "/usr/local/share"});
    appendSearchPath(ro, envOr("GST_PLUGIN_SYSTEM_PATH_1_0", envOr("GST_PLUGIN_SYSTEM_PATH")));
    appendSearchPath(ro, envOr("GST_PLUGIN_PATH_1_0", envOr("GST_PLUGIN_PATH")));

    // The dynamic loader's cache, the time zone, the machine's id (the sound client's
    // server list may name it) and the sound clients' system configuration.
    ro.insert(ro.end(), {"/etc/ld.so.cache", "/etc/localtime", "/etc/machine-id", "/etc/pulse",
                         "/etc/asound.conf", "/etc/alsa"});

    // The sound clients' own configuration and the PulseAudio cookie; nothing else of home.
    const std::string home = envOr("HOME");
    const std::string config = envOr("XDG_CONFIG_HOME", home.empty() ? "" : home + "/.config");
    appendRegularFile(ro, envOr("PULSE_CLIENTCONFIG"));
    if (const std::string clientConf = envOr("PULSE_CLIENTCONFIG"); clientConf.front() == '/')
        ro.push_back(clientConf + ".d");
    appendRegularFile(ro, envOr("PULSE_COOKIE"));
    std::vector<std::string> alsaConfig;
    appendSearchPath(alsaConfig, envOr("ALSA_CONFIG_PATH"));
    for (const std::string& file : alsaConfig)
        appendRegularFile(ro, file);
    if (!config.empty() && config.front() == '/') {
        ro.push_back(config + "/pulse");
        ro.push_back(config + "/alsa");
    }
    if (!home.empty() && home.front() == '/') {
        ro.push_back(home + "/.config/pulse");
        ro.push_back(home + "/.pulse");
        appendRegularFile(ro, home + "/.pulse-cookie");
        appendRegularFile(ro, home + "/.asoundrc");
    }
    // Fontconfig's cache of the font lists, which plug-ins that draw text read as they start.
    const std::string cache = envOr("XDG_CACHE_HOME", home.empty() ? "" : home + "/.cache");
    if (!cache.empty() && cache.front() == '/')
        ro.push_back(cache + "/fontconfig");
    if (const std::string configPath = envOr("PULSE_CONFIG_PATH"); !configPath.empty()) {
        appendRegularFile(ro, configPath + "/client.conf");
        appendRegularFile(ro, configPath + "/cookie");
    }

    // This process's own entries (its maps, its descriptors, its threads' names) and the CPU
    // list libraries size their thread pools by.
    ro.insert(ro.end(), {"/proc/self", "/sys/devices/system/cpu"});

    // Shared memory segments the sound server hands out by name (memfd needs no path), and the
    // character devices everyone reads.
    ro.insert(ro.end(), {"/dev/shm", "/dev/zero", "/dev/urandom", "/dev/random"});
    // ALSA's null plug-in opens /dev/null for writing, to have something to wait on.
    policy.writable.emplace_back("/dev/null");
    // ALSA opens the sound card's devices for writing and drives them by ioctl.
    policy.devices.push_back("/dev/snd");
    // What ALSA's file plug-in writes to, where the user's configuration says: those files only,
    // written and emptied, never made, renamed or removed inside. What a taken-over helper can
    // do there is what any sound it plays does: fill the file the user gave the sound to.
    for (const std::string& file : alsaOutputFiles())
        policy.writable.push_back(file);

    offerSoundServers(policy);
    return policy;
}

Policy registryPolicy(const std::string& registryFolder)
{
    Policy policy = mediaPolicy();
    policy.writable.clear();
    policy.writable.emplace_back("/dev/null");
    policy.devices.clear();
    policy.sockets.clear();
    policy.serverFolders.clear();
    policy.clientFolders.clear();
    policy.tcpPorts.clear();
    policy.servers.clear();
    policy.workFolders.push_back(registryFolder);
    // What some plug-ins read as they register (fonts for the text overlays, TLS settings).
    policy.readOnly.insert(policy.readOnly.end(), {"/etc/fonts", "/etc/gnutls", "/etc/ssl"});
    return policy;
}

Policy preparedMediaPolicy()
{
    prepareSoundClients();
    Policy policy = mediaPolicy();
    probeSoundServers(policy);
    return policy;
}

void probeSoundServers(Policy& policy)
{
    for (SoundServer& server : policy.servers) {
        if (!server.socket.empty()) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            if (fd >= 0 && server.socket.size() < sizeof(address.sun_path)) {
                std::memcpy(address.sun_path, server.socket.c_str(), server.socket.size() + 1);
                server.answers =
                    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
            }
            if (fd >= 0)
                ::close(fd);
            continue;
        }
        addrinfo hints{};
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_NUMERICSERV;
        addrinfo* found = nullptr;
        const std::string port = std::to_string(server.port);
        if (::getaddrinfo(server.host.c_str(), port.c_str(), &hints, &found) != 0)
            continue;
        for (const addrinfo* a = found; a != nullptr && !server.answers; a = a->ai_next) {
            const int fd = ::socket(a->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (fd < 0)
                continue;
            if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
                server.answers = true;
            } else if (errno == EINPROGRESS) {
                // A server across the network: as long as a user would wait at start.
                pollfd wait{fd, POLLOUT, 0};
                int failure = 0;
                socklen_t size = sizeof(failure);
                server.answers = ::poll(&wait, 1, 500) == 1 &&
                                 ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &failure, &size) == 0 &&
                                 failure == 0;
            }
            ::close(fd);
        }
        ::freeaddrinfo(found);
    }
}

void prepareSoundClients()
{
    for (const SoundServer& server : soundServers())
        if (!server.socket.empty())
            makeServerFolder(server.socket);
    // The client makes its folder in the runtime folder when it first connects, which it cannot
    // do inside; made here as it would make it, only inside the user's runtime folder.
    const std::string runtime = envOr("XDG_RUNTIME_DIR");
    const std::string folder = pulseRuntimeFolder();
    std::error_code error;
    if (!runtime.empty() && !folder.empty() &&
        std::filesystem::path(folder).parent_path() == std::filesystem::path(runtime) &&
        ownedFolder(runtime) && !std::filesystem::exists(folder, error))
        ::mkdir(folder.c_str(), 0700);
    // ALSA's file plug-in opens its file anew for each stream; a missing one is made (empty)
    // where the user can make files, so that inside it is only written.
    for (const std::string& file : alsaOutputFiles()) {
        const std::string parent = std::filesystem::path(file).parent_path().string();
        if (std::filesystem::exists(file, error) || !ownedFolder(parent))
            continue;
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0)
            ::close(fd);
    }
}

namespace {

// One TCP server's host name as the numeric addresses it has now ("tcp4:A:PORT tcp6:[A]:PORT"),
// or empty when it is numeric already or has none.
std::string resolvedEntry(const SoundServer& server)
{
    in6_addr numeric{};
    if (!server.socket.empty() || ::inet_pton(AF_INET, server.host.c_str(), &numeric) == 1 ||
        ::inet_pton(AF_INET6, server.host.c_str(), &numeric) == 1)
        return {};
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(server.host.c_str(), nullptr, &hints, &found) != 0)
        return {};
    const std::string port = std::to_string(server.port);
    std::string entry;
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
        char text[INET6_ADDRSTRLEN] = {};
        const bool v6 = a->ai_family == AF_INET6;
        const void* address =
            v6 ? static_cast<const void*>(
                     &reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_addr)
               : &reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr;
        if (::inet_ntop(a->ai_family, address, text, sizeof(text)) == nullptr)
            continue;
        entry += (entry.empty() ? "" : " ") + (v6 ? "tcp6:[" + std::string(text) + "]:" + port
                                                  : "tcp4:" + std::string(text) + ":" + port);
    }
    ::freeaddrinfo(found);
    return entry;
}

} // namespace

std::string resolvedServerList(const Policy& policy)
{
    std::string list;
    bool resolved = false;
    for (const SoundServer& server : policy.servers) {
        const std::string entry = resolvedEntry(server);
        resolved = resolved || !entry.empty();
        list += (list.empty() ? "" : " ") + (entry.empty() ? server.address : entry);
    }
    return resolved ? list : std::string();
}

std::string networkNotice(const Policy& policy, const Outcome& outcome)
{
    std::string servers;
    for (const SoundServer& server : policy.servers)
        if (server.socket.empty())
            servers += (servers.empty() ? "" : ", ") + server.address;
    std::string ports;
    for (const int port : policy.tcpPorts)
        ports += (ports.empty() ? "" : ", ") + std::to_string(port);
    std::string text = "the sound server " + servers +
                       " is on the network, so the sandbox keeps the network for this run: ";
    text += outcome.landlockAbi >= 4 ? "TCP connections to port " + ports + " only"
                                     : "TCP connections to any address (this kernel's Landlock "
                                       "has no network rules)";
    if (outcome.landlockAbi < 6)
        text += ", and the machine's abstract unix sockets (this kernel's Landlock cannot "
                "scope them)";
    return text;
}

Unreachable unreachableServer(const Policy& policy, const Outcome& outcome)
{
    for (const SoundServer& server : policy.servers) {
        if (!server.answers)
            continue;
        if (!server.socket.empty() && outcome.mounts &&
            std::find(policy.sockets.begin(), policy.sockets.end(), server.socket) !=
                policy.sockets.end())
            return {server.address, "its socket lies among other programs' files, so the "
                                    "sandbox keeps only the socket the server had when the "
                                    "media helper started, not one it made since"};
        if (server.socket.empty() && !outcome.network && outcome.mounts)
            return {server.address, "the sandbox refused its network address"};
    }
    return {};
}

Outcome enter(const Policy& policy)
{
#ifdef __linux__
    return linux_sandbox::enter(policy);
#else
    (void)policy;
    Outcome outcome;
    outcome.missing =
        "this system has no Landlock or seccomp; media files are read without a sandbox";
    return outcome;
#endif
}

} // namespace korvane::sandbox
