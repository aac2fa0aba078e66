#pragma once

// What the long runs watch in their own process: resident memory, open descriptors and
// threads, read from /proc. Shared by the soak programs; no Qt, so that reading a sample does
// not itself allocate through the toolkit being watched.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace soak {

struct Sample
{
    long mark = 0;      // cycle number or elapsed seconds
    long rssKb = -1;    // VmRSS
    long fds = -1;      // entries of /proc/self/fd, the listing's own descriptor left out
    long threads = -1;  // Threads
    long progress = -1; // what the run counts besides (loops done), or -1
};

// How much a run may grow between the first sample after warm-up and the last.
struct Bounds
{
    long rssKb = 20 * 1024;
    long fds = 8;
    long threads = 4;
};

inline long statusField(const char* name)
{
    std::FILE* status = std::fopen("/proc/self/status", "re");
    if (status == nullptr)
        return -1;
    char line[256];
    long value = -1;
    const std::size_t length = std::strlen(name);
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::strncmp(line, name, length) == 0 && line[length] == ':') {
            value = std::strtol(line + length + 1, nullptr, 10);
            break;
        }
    }
    std::fclose(status);
    return value;
}

inline long openDescriptors()
{
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr)
        return -1;
    long count = 0;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.')
            ++count;
    }
    closedir(dir);
    return count - 1; // the listing itself
}

inline Sample takeSample(long mark, long progress = -1)
{
    return {mark, statusField("VmRSS"), openDescriptors(), statusField("Threads"), progress};
}

inline void printHeader(const char* markName, bool withProgress)
{
    std::printf("%10s %12s %6s %8s%s\n", markName, "VmRSS (kB)", "fds", "threads",
                withProgress ? "    loops" : "");
}

inline void printSample(const Sample& s)
{
    std::printf("%10ld %12ld %6ld %8ld", s.mark, s.rssKb, s.fds, s.threads);
    if (s.progress >= 0)
        std::printf(" %8ld", s.progress);
    std::printf("\n");
    std::fflush(stdout);
}

// Prints the growth from samples[first] to the last sample and whether it stays within the
// bounds; false when it does not (or when there is nothing to compare).
inline bool judgeGrowth(const std::vector<Sample>& samples, std::size_t first, const Bounds& bounds)
{
    if (samples.size() < first + 2) {
        std::printf("not enough samples after the warm-up to judge growth\n");
        return false;
    }
    const Sample& a = samples[first];
    const Sample& b = samples.back();
    struct Row
    {
        const char* what;
        long from, to, bound;
    };
    const Row rows[] = {{"VmRSS (kB)", a.rssKb, b.rssKb, bounds.rssKb},
                        {"fds", a.fds, b.fds, bounds.fds},
                        {"threads", a.threads, b.threads, bounds.threads}};
    bool within = true;
    std::printf("growth from %ld to %ld:\n", a.mark, b.mark);
    for (const Row& row : rows) {
        const bool ok = row.from >= 0 && row.to >= 0 && row.to - row.from <= row.bound;
        within = within && ok;
        std::printf("  %-10s %+8ld  (bound %+ld)  %s\n", row.what, row.to - row.from, row.bound,
                    ok ? "ok" : "EXCEEDED");
    }
    std::fflush(stdout);
    return within;
}

// The command line: options that take a positive number ("-n 100") and options that stand
// alone ("--fakesinks"). Anything else prints usage and exits 2.
inline void readArguments(int argc, char** argv, const char* usage,
                          std::initializer_list<std::pair<const char*, long*>> numbers,
                          std::initializer_list<std::pair<const char*, bool*>> flags)
{
    const auto refuse = [usage] {
        std::fprintf(stderr, "usage: %s\n", usage);
        std::exit(2);
    };
    for (int i = 1; i < argc; ++i) {
        bool known = false;
        for (const auto& [name, value] : numbers) {
            if (std::strcmp(argv[i], name) != 0)
                continue;
            if (i + 1 >= argc)
                refuse();
            *value = std::strtol(argv[++i], nullptr, 10);
            if (*value <= 0)
                refuse();
            known = true;
        }
        for (const auto& [name, value] : flags) {
            if (std::strcmp(argv[i], name) == 0)
                *value = known = true;
        }
        if (!known)
            refuse();
    }
}

} // namespace soak
