#include "Sandbox.h"

#include <cstdlib>
#include <filesystem>
#include <string_view>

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

    // The dynamic loader's cache, the time zone and the sound clients' system configuration.
    ro.insert(ro.end(), {"/etc/ld.so.cache", "/etc/localtime", "/etc/pulse", "/etc/asound.conf",
                         "/etc/alsa"});

    // The sound clients' own configuration and the PulseAudio cookie; nothing else of home.
    const std::string home = envOr("HOME");
    const std::string config = envOr("XDG_CONFIG_HOME", home.empty() ? "" : home + "/.config");
    appendRegularFile(ro, envOr("PULSE_CLIENTCONFIG"));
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
        appendRegularFile(ro, home + "/.pulse-cookie");
        appendRegularFile(ro, home + "/.asoundrc");
    }

    // This process's own entries (its maps, its descriptors, its threads' names) and the CPU
    // list libraries size their thread pools by.
    ro.insert(ro.end(), {"/proc/self", "/sys/devices/system/cpu"});

    // Shared memory segments the sound server hands out by name (memfd needs no path), and the
    // character devices everyone reads.
    ro.insert(ro.end(), {"/dev/shm", "/dev/null", "/dev/zero", "/dev/urandom", "/dev/random"});

    // ALSA opens the sound card's devices for writing and drives them by ioctl.
    policy.devices.push_back("/dev/snd");

    // The sound server: PulseAudio's socket (or pipewire-pulse's) and PipeWire's own.
    const std::string servers = envOr("PULSE_SERVER");
    std::string_view rest(servers);
    while (!rest.empty()) {
        const size_t space = rest.find(' ');
        std::string_view entry = rest.substr(0, space);
        if (entry.starts_with("unix:"))
            entry.remove_prefix(5);
        if (!entry.empty() && entry.front() == '/')
            policy.sockets.emplace_back(entry);
        if (space == std::string_view::npos)
            break;
        rest.remove_prefix(space + 1);
    }
    const std::string runtime = envOr("XDG_RUNTIME_DIR");
    const std::string pulseRuntime =
        envOr("PULSE_RUNTIME_PATH", runtime.empty() ? "" : runtime + "/pulse");
    if (!pulseRuntime.empty())
        policy.sockets.push_back(pulseRuntime + "/native");
    // A PulseAudio in system mode, where a desktop has one.
    policy.sockets.emplace_back("/run/pulse/native");
    const std::string pipewire = envOr("PIPEWIRE_REMOTE", "pipewire-0");
    if (pipewire.front() == '/')
        policy.sockets.push_back(pipewire);
    else if (!runtime.empty())
        policy.sockets.push_back(runtime + "/" + pipewire);
    return policy;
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
