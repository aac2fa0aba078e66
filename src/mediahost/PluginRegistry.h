#pragma once

// The media helper's own GStreamer plug-in registry, under the user's cache folder, so that
// the user's registry (shared with every other GStreamer program) is never written by it.
//
// A first run has no registry, and listing every plug-in of the system is slow (libav alone
// registers hundreds of elements). So the helper starts with a registry of only the plug-ins
// it uses for wave, MIDI and AVI (a folder of links to them, quickly listed), while a process
// of its own lists all of them, at low priority, into the full registry that every later run
// reads. A file that wants a plug-in outside the first ones (an AVI of a codec only libav
// decodes) brings more in: see bringInMore. An AVI says so in its headers (CodecSniff.h), and
// libav then comes in before its open.
//
// Nothing here applies when the user names a registry or the plug-in folders: GStreamer then
// does as it is told.

#include "sandbox/Sandbox.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <gst/gst.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace mediahost::registry {

// What the helper itself plays with: the pipeline, the three kinds of file and their usual
// codecs, the sound outputs and the picture conversion.
inline constexpr const char* kFirstPlugins[] = {
    "coreelements",
    "playback",
    "typefindfunctions",
    "app",
    "audioconvert",
    "audioresample",
    "volume",
    "pulseaudio",
    "alsa",
    "autodetect",
    "wavparse",
    "adpcmdec",
    "alaw",
    "mulaw",
    "audioparsers",
    "midi",
    "fluidsynthmidi",
    "avi",
    "jpeg",
    "videoconvertscale",
};

inline constexpr const char* kScanOption = "--scan-registry";

// What a run on the first registry can still bring in, dearest last: libav, which decodes
// almost every codec an AVI holds (hundreds of elements, and the memory they hold), then every
// plug-in of the system. Nothing on any other registry.
enum class Step
{
    Libav,
    Everything,
    Nothing
};

inline Step& nextStep()
{
    static Step next = Step::Nothing;
    return next;
}

// Whether the registry and plug-in folders are the helper's own (choose), not ones the user
// named.
inline bool& ownRegistry()
{
    static bool own = false;
    return own;
}

inline std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// Where this GStreamer keeps its plug-ins: beside its library, as Debian lays it out.
inline std::filesystem::path systemPluginFolder()
{
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&gst_init), &info) == 0 || info.dli_fname == nullptr)
        return {};
    return std::filesystem::path(info.dli_fname).parent_path() / "gstreamer-1.0";
}

inline std::filesystem::path cacheFolder()
{
    std::string cache = environment("XDG_CACHE_HOME");
    if (cache.empty() || cache.front() != '/') {
        const std::string home = environment("HOME");
        if (home.empty() || home.front() != '/')
            return {};
        cache = home + "/.cache";
    }
    return std::filesystem::path(cache) / "korvane";
}

inline std::string registryName(const char* kind)
{
    // One per machine type, as GStreamer's own: a home shared by two of them keeps both.
    utsname machine{};
    ::uname(&machine);
    return std::string("gstreamer-") + kind + "." + machine.machine + ".bin";
}

// The child that starts the full listing, until it is reaped.
inline pid_t& scanStarter()
{
    static pid_t child = -1;
    return child;
}

// Lists every plug-in into the full registry, in a grandchild of the helper that nobody waits
// for. The child leaves as soon as it has started it; it is reaped once GStreamer has started
// (reapScanStarter), not waited for now: its own start would hold up the helper's.
inline void startFullScan(const std::filesystem::path& registry)
{
    static constexpr const char* self = "/proc/self/exe";
    const std::string path = registry.string();
    char* argv[] = {const_cast<char*>("korvane-media"), const_cast<char*>(kScanOption),
                    const_cast<char*>(path.c_str()), nullptr};
    pid_t child = -1;
    if (::posix_spawn(&child, self, nullptr, nullptr, argv, environ) == 0)
        scanStarter() = child;
}

inline void reapScanStarter()
{
    const pid_t child = std::exchange(scanStarter(), -1);
    int status = 0;
    while (child > 0 && ::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
}

// The scanning process's whole life (argv: self, kScanOption, REGISTRY). It loads every
// plug-in of the system, so it runs in the helper's sandbox too, with the registry's folder
// writable: entered before GStreamer starts, which then lists the plug-ins in this process (the
// sandbox runs no scanner program).
inline int scanFull(const char* registry)
{
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid < 0 ? 1 : 0;
    ::setsid();
    ::setpriority(PRIO_PROCESS, 0, 10);
    ::setenv("GST_REGISTRY_1_0", registry, 1);
    const std::string folder = std::filesystem::path(registry).parent_path().string();
    // What plug-ins cache as they register (fontconfig's font lists) goes to a folder of the
    // listing's own beside the registry, the only one it can write: not into the caches the
    // user's other programs read.
    const std::string cache = folder + "/listing-cache";
    std::error_code error;
    std::filesystem::create_directories(cache + "/fontconfig", error);
    ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    const korvane::sandbox::Outcome sandbox =
        korvane::sandbox::enter(korvane::sandbox::registryPolicy(folder));
    if (!sandbox.ok()) {
        std::fprintf(stderr, "korvane-media: no sandbox for the plug-in listing: %s\n",
                     sandbox.error.c_str());
        return 3;
    }
    gst_registry_fork_set_enabled(FALSE);
    // GStreamer writes the registry beside it and renames it into place: a run that starts
    // meanwhile reads the old one or the new one, never half of one.
    gst_init(nullptr, nullptr);
    return 0;
}

// Chooses the registry and plug-in folders before GStreamer starts.
inline void choose()
{
    for (const char* name : {"GST_REGISTRY", "GST_REGISTRY_1_0", "GST_PLUGIN_SYSTEM_PATH",
                             "GST_PLUGIN_SYSTEM_PATH_1_0"}) {
        if (std::getenv(name) != nullptr)
            return;
    }
    const std::filesystem::path folder = cacheFolder();
    const std::filesystem::path plugins = systemPluginFolder();
    if (folder.empty() || plugins.empty())
        return; // GStreamer's own registry, as any program has it
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error)
        return;
    const std::filesystem::path full = folder / registryName("all");
    if (std::filesystem::exists(full, error)) {
        ::setenv("GST_REGISTRY_1_0", full.c_str(), 1);
        ownRegistry() = true;
        return;
    }
    const std::filesystem::path first = folder / "gstreamer-first-plugins";
    std::filesystem::create_directories(first, error);
    if (error)
        return;
    for (const char* name : kFirstPlugins) {
        const std::string file = std::string("libgst") + name + ".so";
        const std::filesystem::path target = plugins / file;
        const std::filesystem::path link = first / file;
        if (std::filesystem::exists(target, error) && !std::filesystem::exists(link, error))
            std::filesystem::create_symlink(target, link, error);
    }
    startFullScan(full);
    ::setenv("GST_REGISTRY_1_0", (folder / registryName("first")).c_str(), 1);
    ::setenv("GST_PLUGIN_SYSTEM_PATH_1_0", first.c_str(), 1);
    ownRegistry() = true;
    nextStep() = Step::Libav;
}

inline std::filesystem::path libavPlugin()
{
    const std::filesystem::path plugins = systemPluginFolder();
    return plugins.empty() ? plugins : plugins / "libgstlibav.so";
}

inline bool moreToBringIn()
{
    return nextStep() != Step::Nothing;
}

// Registers the next step's plug-ins in this process (GStreamer has started; the registry's
// file is left as it is): true when it brought any in. Loaded in this process, not listed by
// GStreamer's scanner: the sandbox runs no other program.
inline bool bringInMore()
{
    const std::filesystem::path plugins = systemPluginFolder();
    if (plugins.empty())
        nextStep() = Step::Nothing;
    if (nextStep() == Step::Libav) {
        nextStep() = Step::Everything;
        GError* error = nullptr;
        GstPlugin* libav = gst_plugin_load_file(libavPlugin().c_str(), &error);
        if (error != nullptr)
            g_error_free(error);
        if (libav != nullptr) {
            gst_object_unref(libav);
            return true;
        }
    }
    if (nextStep() == Step::Everything) {
        nextStep() = Step::Nothing;
        gst_registry_fork_set_enabled(FALSE);
        return gst_registry_scan_path(gst_registry_get(), plugins.c_str()) != FALSE;
    }
    return false;
}

// For a file that wants libav (the window says so: CodecSniff.h), libav comes in on a thread of
// its own while GStreamer starts. Its many libraries load while GStreamer lists the first
// plug-ins in its scanner, a process of its own: a moment after GStreamer's
// start has begun, as the dynamic loader does one thing at a time and GStreamer asks it about
// itself first. Its elements register once GStreamer has started, while the MIDI decoder's
// library loads. Make the thread before GStreamer's start and join it after (it is told to
// stop when that start failed), before the sandbox.
[[nodiscard]] inline std::jthread bringInLibavEarly()
{
    if (!ownRegistry())
        return {};
    return std::jthread([path = libavPlugin()](const std::stop_token& stop) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (path.empty())
            return;
        // Bound as GStreamer binds a plug-in, so that its load finds them in place; kept for
        // the process's life.
        ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        while (gst_is_initialized() == FALSE) {
            if (stop.stop_requested())
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (nextStep() == Step::Libav) {
            bringInMore();
        } else if (GstPlugin* libav = gst_plugin_load_by_name("libav")) {
            gst_object_unref(libav); // the full registry lists it: loaded ahead of the open
        }
    });
}

} // namespace mediahost::registry
