#pragma once

// Confines the calling process for good: no network, no file system beyond a short read-only
// list, no way out through the kernel's obvious escapes. The media helper enters it once
// GStreamer is up and before it reads any file; every file it plays arrives as a descriptor.

#include <string>
#include <vector>

namespace korvane::sandbox {

// One address of the sound server, as the sound client reads it (PULSE_SERVER or the
// default-server of its client.conf, else its default sockets).
struct SoundServer
{
    std::string address; // as written there, e.g. "unix:/run/user/1000/pulse/native"
    std::string socket;  // a named unix socket's path
    std::string host;    // a TCP server's host, as written, and its port
    int port = 0;
    bool answers = false; // accepted a connection before the sandbox was entered
};

struct Policy
{
    // Folders and files that stay readable (folders with everything below them). Paths that do
    // not exist are skipped: the list names what a system may have.
    std::vector<std::string> readOnly;
    // Device folders and files that may be opened for reading and writing and driven by ioctl
    // (the sound card); nothing can be created or removed there either.
    std::vector<std::string> devices;
    // Existing files that may be written (and emptied on open), not removed: /dev/null, and
    // where ALSA's file plug-in writes what it plays.
    std::vector<std::string> writable;
    // Folders in which files may also be made, written and removed (the registry's, for the
    // process that lists the plug-ins); nothing else of them is reachable.
    std::vector<std::string> workFolders;
    // Named unix sockets that stay reachable (the sound server's); every other one in /tmp,
    // /var/tmp, /run, the runtime folder and the home folder is out of sight, and no abstract
    // one of the machine's.
    std::vector<std::string> sockets;
    // Folders that are the sound server's own (its sockets and pid file, nothing else), kept
    // whole and listable: the sound client checks its folder before it connects, and a server
    // that starts again makes its socket anew there.
    std::vector<std::string> serverFolders;
    // The sound client's folder when it holds other programs' files too: it stays listable
    // (the client checks it before it connects), and in the sandbox it holds only the sockets.
    std::vector<std::string> clientFolders;
    // The sound server's TCP ports, when the user chose a server on the network: the helper
    // then keeps the machine's network, may open TCP connections (to these ports only, where
    // Landlock has network rules) and nothing else of the network. Empty: no network at all.
    std::vector<int> tcpPorts;
    // What the sound client will try, in its order.
    std::vector<SoundServer> servers;
};

struct Outcome
{
    bool landlock = false; // the file system is confined
    int landlockAbi = 0;   // the kernel's Landlock ABI, 0 without Landlock
    bool seccomp = false;  // the system call filter is in place
    bool mounts = false; // /tmp, /run, the runtime and home folders hold only what the policy names
    bool network = false; // the machine's network is reachable (a sound server on it)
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
// paths, the sound client's configuration and the server it names, ALSA's output files).
Policy mediaPolicy();

// What the process that lists every GStreamer plug-in needs: to load them all and to write the
// registry into its folder. No sound server, no network.
Policy registryPolicy(const std::string& registryFolder);

// Before entering: tries each sound server of the policy once (a plain connect, bounded), so
// that one that answers now and not from inside can be told apart from none at all.
void probeSoundServers(Policy& policy);

// Before entering, what the sound client and ALSA need at connect time and cannot make inside:
// the sound client's folder in the runtime folder and a named server's folder (as they would
// make them, and only in the user's own folders), the file ALSA's file plug-in writes to (in a
// folder of the user's).
void prepareSoundClients();

// All three for the media helper: prepared, the policy, the servers probed.
Policy preparedMediaPolicy();

// The server list with each TCP server's host name looked up now (its addresses, numeric), for
// the sound client inside, which cannot ask a name server; empty when no name needed it.
std::string resolvedServerList(const Policy& policy);

// What a run that keeps the machine's network for the sound server allows, in words.
std::string networkNotice(const Policy& policy, const Outcome& outcome);

// The first sound server that answered before the sandbox was entered and that the sandbox
// may keep from the helper, and why; empty when there is none.
struct Unreachable
{
    std::string server;
    std::string why;
};
Unreachable unreachableServer(const Policy& policy, const Outcome& outcome);

} // namespace korvane::sandbox
