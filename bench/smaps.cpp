// Where a process's resident memory lies, from /proc/PID/smaps: Rss and Pss summed over its
// mappings, by what they belong to.
//
//   bench_smaps PID...            prints "rss_kb pss_kb" for each PID, one line each
//   bench_smaps --by-kind PID...  prints "kind rss_kb pss_kb" lines for each PID, with a
//                                 "# pid PID" line before them
//
// Kinds: Qt (libQt6*), GStreamer (its libraries and plug-ins), media libraries (the codecs,
// sound and synthesiser libraries the plug-ins load), fonts (font files, fontconfig's caches,
// sound fonts mapped as files), heap (the C library's heap and anonymous memory: what the
// process allocated), shared memory (memfd, /dev/shm: pictures and sound buffers shared with
// another process), ours (the program's own binaries), other libraries, and the rest (stacks,
// vdso).

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

std::string kindOf(const std::string& name)
{
    const auto has = [&name](const char* part) { return name.find(part) != std::string::npos; };
    if (name.empty() || name == "[heap]")
        return "heap";
    if (has("libQt6"))
        return "Qt";
    if (has("libgst") || has("gstreamer-1.0"))
        return "GStreamer";
    if (has("/korvane"))
        return "ours";
    if (has("/fonts/") || has("fontconfig") || has(".ttf") || has(".otf") || has(".pcf") ||
        has(".sf2") || has(".sf3"))
        return "fonts";
    if (has("/memfd:") || has("/dev/shm") || has("SYSV"))
        return "shared memory";
    if (has("libav") || has("libsw") || has("libfluidsynth") || has("libpulse") ||
        has("libasound") || has("libsndfile") || has("libjpeg") || has("libgomp") ||
        has("libFLAC") || has("libvorbis") || has("libopus") || has("libmpg123") ||
        has("libinstpatch") || has("libpipewire"))
        return "media libraries";
    if (has(".so"))
        return "other libraries";
    return "other";
}

struct Size
{
    long rss = 0;
    long pss = 0;
};

// Every mapping's Rss and Pss, by kind; false when the process is gone.
bool read(const char* pid, std::map<std::string, Size>& kinds)
{
    const std::string path = std::string("/proc/") + pid + "/smaps";
    std::FILE* smaps = std::fopen(path.c_str(), "re");
    if (smaps == nullptr)
        return false;
    char line[4096];
    std::string kind = "other";
    while (std::fgets(line, sizeof line, smaps) != nullptr) {
        // A mapping's header: "start-end perms offset dev inode [name]".
        const char* first = std::strchr(line, ' ');
        const char* dash = std::strchr(line, '-');
        if (dash != nullptr && first != nullptr && dash < first) {
            int fields = 0;
            const char* p = line;
            while (fields < 5 && (p = std::strchr(p, ' ')) != nullptr) {
                while (*p == ' ')
                    ++p;
                ++fields;
            }
            std::string name = p != nullptr ? p : "";
            while (!name.empty() && (name.back() == '\n' || name.back() == ' '))
                name.pop_back();
            kind = kindOf(name);
            continue;
        }
        long kb = 0;
        if (std::sscanf(line, "Rss: %ld kB", &kb) == 1)
            kinds[kind].rss += kb;
        else if (std::sscanf(line, "Pss: %ld kB", &kb) == 1)
            kinds[kind].pss += kb;
    }
    std::fclose(smaps);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    int first = 1;
    const bool byKind = argc > 1 && std::strcmp(argv[1], "--by-kind") == 0;
    if (byKind)
        ++first;
    if (first >= argc) {
        std::fprintf(stderr, "usage: bench_smaps [--by-kind] PID...\n");
        return 2;
    }
    int status = 0;
    for (int i = first; i < argc; ++i) {
        std::map<std::string, Size> kinds;
        if (!read(argv[i], kinds)) {
            std::fprintf(stderr, "bench_smaps: no process %s\n", argv[i]);
            status = 1;
            continue;
        }
        if (byKind) {
            std::printf("# pid %s\n", argv[i]);
            for (const auto& [kind, size] : kinds)
                std::printf("%s\t%ld\t%ld\n", kind.c_str(), size.rss, size.pss);
        } else {
            Size total;
            for (const auto& [kind, size] : kinds) {
                total.rss += size.rss;
                total.pss += size.pss;
            }
            std::printf("%ld %ld\n", total.rss, total.pss);
        }
    }
    return status;
}
