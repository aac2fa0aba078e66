#pragma once

// Confines the calling process for good: no network, no file system beyond a short read-only
// list, no way out through the kernel's obvious escapes. The media helper enters it once
// GStreamer is up and before it reads any file; every file it plays arrives as a descriptor.

#include <string>
#include <vector>

namespace korvane::sandbox {

struct Policy
{
    // Folders and files that stay readable (folders with everything below them). Paths that do
    // not exist are skipped: the list names what a system may have.
    std::vector<std::string> readOnly;
    // Device folders and files that may be opened for reading and writing and driven by ioctl
    // (the sound card); nothing can be created or removed there either.
    std::vector<std::string> devices;
    // Named unix sockets that stay reachable (the sound server's); every other one in /tmp,
    // /run and the runtime folder is out of sight, and no abstract one of the machine's.
    std::vector<std::string> sockets;
};

struct Outcome
{
    bool landlock = false; // the file system is confined
    int landlockAbi = 0;   // the kernel's Landlock ABI, 0 without Landlock
    bool seccomp = false;  // the system call filter is in place
    bool mounts = false;   // /tmp, /run and the runtime folder hold only what the policy names
    // What this kernel lacks, in words for the user; empty when both are in place.
    std::string missing;
    // Set when the sandbox could not be set up for another reason than a missing kernel
    // feature. The process is then partly confined and must not go on to read any file.
    std::string error;

    bool ok() const { return error.empty(); }
};

// Irreversible, for the calling process and the threads and children it starts afterwards.
// Call it while the process has one thread: Landlock binds only the calling thread.
Outcome enter(const Policy& policy);

// What the media helper needs, from this system and the environment (GStreamer's plug-in
// paths, the sound client's configuration).
Policy mediaPolicy();

} // namespace korvane::sandbox
