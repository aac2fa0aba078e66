// A process that enters the media helper's sandbox and then tries one thing, for the sandbox
// tests. Each run prints one line, "result N", N being 0 when the thing worked and the errno
// otherwise, or for `play` one line per file; `status` prints what the sandbox has here.
//
//   sandbox_probe [--no-sandbox | --landlock-abi N | --no-seccomp | --no-mounts] ACTION [ARG...]
//
// --landlock-abi, --no-seccomp and --no-mounts use less of the kernel, as an older one would offer.
//   sandbox_probe status
//   sandbox_probe play [sink=NAME] FILE...    gst_init, sandbox, then each file arrives as a
//                                             descriptor and plays to its end on NAME
//                                             (pulsesink unless said)

#include "sandbox/LinuxSandbox.h"
#include "sandbox/Sandbox.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gst/gst.h>
#include <linux/io_uring.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/personality.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using korvane::sandbox::Outcome;
namespace linux_sandbox = korvane::sandbox::linux_sandbox;

// What the command-line options hold back from the sandbox. main fills it while parsing, before
// anything calls enterSandbox, so a run's limits are settled by the time the policy is applied.
linux_sandbox::KernelLimits limits;

// Called at most once in a run, by whichever branch of main or playFiles needs it. The caller
// passes the outcome to report, which ends the process when entering failed, so no action runs
// half inside.
Outcome enterSandbox()
{
    return linux_sandbox::enter(korvane::sandbox::preparedMediaPolicy(), limits);
}

// Turns a system call's return into the number the probe prints: a descriptor of 7 or a count of 4
// becomes 0, and -1 becomes errno. The call has to be the argument itself, with nothing in between
// that could change errno. Descriptors that come in here stay open until the process exits.
int result(long rc)
{
    return rc < 0 ? errno : 0;
}

// The window's side: opens each file and sends its descriptor over the socket once the
// sandboxed side asks, as the window hands files to the media helper.
void sendFiles(int socket, const std::vector<std::string>& paths)
{
    // Blocks until the other side writes its byte, which it does after entering the sandbox. The
    // files are therefore opened later than that, and their descriptors cannot have been
    // inherited. If the other side ends first, the read gives 0 and this process leaves too.
    char ready = 0;
    if (::read(socket, &ready, 1) != 1)
        _exit(1);
    for (const std::string& path : paths) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            _exit(2);
        // A stream socket carries a descriptor only along with ordinary data, so one byte goes
        // with each. This also gives one message per file, which is what receiveFile reads at a
        // time.
        char byte = 'f';
        iovec iov{&byte, 1};
        // CMSG_SPACE counts the padding after the payload and sizes the buffer; CMSG_LEN below
        // leaves it out and goes in the header. The alignment lets the buffer be used as a
        // cmsghdr.
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        msghdr message{};
        message.msg_iov = &iov;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof(control);
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(header), &fd, sizeof(int));
        // Once sent, the descriptor is held by the message itself, so the local copy can be closed
        // before the other side has received it.
        if (::sendmsg(socket, &message, 0) != 1)
            _exit(3);
        ::close(fd);
    }
    // The child must not return into startSender, or it would go on as a second probe. _exit also
    // leaves alone any output buffered before the fork.
    _exit(0);
}

// Takes the next descriptor from sendFiles, in the order of the paths. It returns -1 when the
// sender has gone (recvmsg gives 0, not 1) or when the byte came without a descriptor. The caller
// owns what it gets and closes it.
int receiveFile(int socket)
{
    char byte = 0;
    iovec iov{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &iov;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    if (::recvmsg(socket, &message, MSG_CMSG_CLOEXEC) != 1)
        return -1;
    const cmsghdr* header = CMSG_FIRSTHDR(&message);
    if (!header || header->cmsg_type != SCM_RIGHTS)
        return -1;
    // Copied out rather than read through a cast pointer, since the control data is plain bytes
    // and need not be aligned for an int.
    int fd = -1;
    std::memcpy(&fd, CMSG_DATA(header), sizeof(int));
    return fd;
}

// Forks the window's side; returns the sandboxed side's end of the socket.
int startSender(const std::vector<std::string>& paths, pid_t& sender)
{
    // The parent keeps pair[0] and the child pair[1]. Each closes the other end, so that when one
    // process dies the other sees the end of the stream instead of waiting for ever.
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return -1;
    // The fork has to come before the sandbox is entered: the sender opens the files by name,
    // which is what the sandboxed side may be unable to do.
    sender = ::fork();
    if (sender == 0) {
        ::close(pair[0]);
        // Does not return; sendFiles leaves through _exit.
        sendFiles(pair[1], paths);
    }
    ::close(pair[1]);
    return pair[0];
}

// Shows that a descriptor can really be read, not just held. An empty file is told apart from
// success as ENODATA, so a test's file needs at least one byte to give 0.
int readOne(int fd)
{
    char byte;
    const ssize_t n = ::read(fd, &byte, 1);
    return n == 1 ? 0 : n == 0 ? ENODATA : errno;
}

// Returns 0 for a connection made, otherwise the errno of whichever step failed, socket or
// connect. A port where nobody listens usually gives ECONNREFUSED, which a test can tell from a
// refusal by the sandbox.
int tcpConnect(int family, const char* host, int port)
{
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return errno;
    int rc;
    if (family == AF_INET) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        ::inet_pton(AF_INET, host, &address.sin_addr);
        rc = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    } else {
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(static_cast<uint16_t>(port));
        ::inet_pton(AF_INET6, host, &address.sin6_addr);
        rc = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    }
    // Saved before the close below, which may set errno itself.
    const int error = rc == 0 ? 0 : errno;
    ::close(fd);
    return error;
}

// Connecting needs a listener at the path but no accept: the kernel completes it from the listen
// queue.
int unixConnect(const char* path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return errno;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path);
    const int error =
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 ? 0 : errno;
    ::close(fd);
    return error;
}

// Runs fn in a forked child and returns what it exits with.
template <typename Fn> int inChild(Fn fn)
{
    // A fork that is refused is reported as its errno, from the parent. This is how the fork
    // action learns of it, as its child does nothing but exit with 0.
    const pid_t child = ::fork();
    if (child < 0)
        return errno;
    if (child == 0)
        _exit(fn());
    int status = 0;
    ::waitpid(child, &status, 0);
    // The child's answer travels as an exit code, so it has to fit in 8 bits, which Linux errno
    // values do. A child killed by a signal gives 128 plus its number: SIGKILL, 9, becomes 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void* threadBody(void*)
{
    return nullptr;
}

// Actions that run before the sandbox is entered, for what must outlive it.
struct Prepared
{
    // For preopened: stays -1 when the file could not be opened, and run then answers EBADF.
    int openedBefore = -1;
    int serverControl = -1; // to a sound server that starts once the sandbox is up
    pid_t server = -1;
    int socket = -1;
    pid_t sender = -1;
};

// Has to run before enterSandbox, and main calls it so. It opens descriptors and forks helpers
// that are to remain outside, and run picks them up afterwards by the same action name. For other
// actions it returns the defaults.
Prepared prepare(const std::string& action, const std::vector<std::string>& args)
{
    Prepared prepared;
    if (action == "preopened" && !args.empty())
        prepared.openedBefore = ::open(args[0].c_str(), O_RDONLY | O_CLOEXEC);
    if (action == "received")
        prepared.socket = startSender(args, prepared.sender);
    if (action == "unix-later" && !args.empty()) {
        // The sound server named as the helper would find it, but not there yet.
        ::setenv("PULSE_SERVER", ("unix:" + args[0]).c_str(), 1);
        // Carries the whole exchange with the later server: "s" to start it, "y" or "n" back, and
        // the closing of the probe's end to stop it.
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
            return prepared;
        prepared.server = ::fork();
        if (prepared.server == 0) {
            ::close(pair[0]);
            // Waits for the "s" that run writes from inside the sandbox, so the socket's path
            // comes into being only after the sandbox is up.
            char byte;
            if (::read(pair[1], &byte, 1) != 1)
                _exit(1);
            const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", args[0].c_str());
            // The folder may be missing as well, and bind does not make it.
            std::filesystem::create_directories(std::filesystem::path(args[0]).parent_path());
            const bool listening =
                ::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
                ::listen(server, 1) == 0;
            // The answer is sent after listen, so a probe that reads "y" can connect at once
            // without racing the server.
            if (::write(pair[1], listening ? "y" : "n", 1) != 1 || !listening)
                _exit(1);
            (void)::read(pair[1], &byte, 1); // until the probe is done
            ::unlink(args[0].c_str());
            // Reached when the probe closes its end and the read above returns. The path has been
            // unlinked by then, so a probe that waits for this process leaves no socket behind.
            _exit(0);
        }
        ::close(pair[1]);
        prepared.serverControl = pair[0];
    }
    return prepared;
}

// Tries the one action and returns 0 or an errno. The sandbox, unless turned off, is already up,
// so what happens here is judged by it. Actions that need a second argument take it with at(1),
// which throws when it is missing.
int run(const std::string& action, const std::vector<std::string>& args, Prepared& prepared)
{
    // An empty path makes the file calls fail with ENOENT instead of being handed a null pointer.
    const char* arg = args.empty() ? "" : args[0].c_str();
    if (action == "read") {
        const int fd = ::open(arg, O_RDONLY | O_CLOEXEC);
        return fd < 0 ? errno : readOne(fd);
    }
    if (action == "list")
        return result(::open(arg, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (action == "write")
        return result(::open(arg, O_WRONLY | O_CLOEXEC));
    // O_EXCL makes an existing file an error, EEXIST, so 0 means that a new file was made.
    if (action == "create")
        return result(::open(arg, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (action == "mkdir")
        return result(::mkdir(arg, 0700));
    if (action == "unlink")
        return result(::unlink(arg));
    // O_TRUNC empties a file even when it is opened for reading, so this asks for a write through
    // what looks like a read.
    if (action == "trunc-open")
        return result(::open(arg, O_RDONLY | O_TRUNC | O_CLOEXEC));
    if (action == "truncate")
        return result(::truncate(arg, 0));
    if (action == "tcp")
        return tcpConnect(AF_INET, arg, std::atoi(args.at(1).c_str()));
    if (action == "tcp6")
        return tcpConnect(AF_INET6, arg, std::atoi(args.at(1).c_str()));
    if (action == "udp")
        return result(::socket(AF_INET, SOCK_DGRAM, 0));
    if (action == "netlink")
        return result(::socket(AF_NETLINK, SOCK_RAW, 0));
    // Linux has no socket pairs for AF_INET, so this fails with EOPNOTSUPP even without a sandbox.
    // The errno, not mere failure, tells whether something refused it earlier.
    if (action == "inet-pair") {
        int pair[2];
        return result(::socketpair(AF_INET, SOCK_STREAM, 0, pair));
    }
    if (action == "unix")
        return unixConnect(arg);
    // The second half of what prepare began. ECHILD means that the server did not get as far as
    // listening, so it is no verdict on the connection.
    if (action == "unix-later") {
        char ready = 0;
        if (::write(prepared.serverControl, "s", 1) != 1 ||
            ::read(prepared.serverControl, &ready, 1) != 1 || ready != 'y')
            return ECHILD;
        // Kept until the server has been told to stop and waited for. Closing the control socket
        // has to come before the wait, since the server exits on seeing it closed.
        const int connected = unixConnect(arg);
        ::close(prepared.serverControl);
        ::waitpid(prepared.server, nullptr, 0);
        return connected;
    }
    if (action == "preopened")
        return prepared.openedBefore < 0 ? EBADF : readOne(prepared.openedBefore);
    if (action == "received") {
        if (::write(prepared.socket, "r", 1) != 1)
            return errno;
        // When no descriptor arrives the answer is EBADF; otherwise one byte is read to show that
        // the descriptor works in here.
        const int fd = receiveFile(prepared.socket);
        ::waitpid(prepared.sender, nullptr, 0);
        return fd < 0 ? EBADF : readOne(fd);
    }
    if (action == "thread") {
        pthread_t thread;
        // pthread_create returns its error number and does not set errno, so the value is passed
        // on without result.
        const int rc = ::pthread_create(&thread, nullptr, threadBody, nullptr);
        if (rc == 0)
            ::pthread_join(thread, nullptr);
        return rc;
    }
    if (action == "fork")
        return inChild([] { return 0; });
    // Runs in a child because a successful exec replaces the process, and nobody would be left to
    // print the result. /bin/true then exits with 0; if exec fails, the child exits with its
    // errno.
    if (action == "exec")
        return inChild([] {
            ::execl("/bin/true", "true", static_cast<char*>(nullptr));
            return errno;
        });
    // Signal 0 is not delivered: the kernel only checks whether it could be sent. The parent is
    // the process that started the probe, and it comes to no harm.
    if (action == "signal-parent")
        return result(::kill(::getppid(), 0));
    if (action == "signal-self")
        return result(::kill(::getpid(), 0));
    if (action == "ptrace")
        return result(::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr));
    if (action == "process_vm_readv") {
        // Reads the process's own memory, which needs no rights over another process. A success
        // returns the 4 bytes copied, which result turns into 0.
        char from[4] = "abc", to[4] = {};
        iovec local{to, sizeof(to)}, remote{from, sizeof(from)};
        return result(::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0));
    }
    if (action == "mount")
        return result(::mount("none", "/nonexistent-korvane", "tmpfs", 0, nullptr));
    if (action == "keyctl")
        return result(::syscall(SYS_keyctl, 0 /* KEYCTL_GET_KEYRING_ID */, -3, 0));
    if (action == "bpf")
        return result(::syscall(SYS_bpf, 0, nullptr, 0));
    if (action == "perf_event_open")
        return result(::syscall(SYS_perf_event_open, nullptr, 0, -1, -1, 0));
    if (action == "io_uring_setup") {
        io_uring_params params{};
        return result(::syscall(SYS_io_uring_setup, 1, &params));
    }
    if (action == "userns")
        return result(::unshare(CLONE_NEWUSER));
    // The raw call, not the library's wrapper, so the flag reaches the kernel as a plain clone.
    // With a null stack the new process goes on from here on a copy of the caller's, as after
    // fork, and has to leave at once through _exit.
    if (action == "clone-userns")
        return inChild([] {
            const long pid =
                ::syscall(SYS_clone, CLONE_NEWUSER | SIGCHLD, nullptr, nullptr, nullptr, nullptr);
            if (pid == 0)
                _exit(0);
            if (pid < 0)
                return errno;
            ::waitpid(static_cast<pid_t>(pid), nullptr, 0);
            return 0;
        });
    // Returns the previous personality, which is not negative, so a success prints 0.
    if (action == "personality")
        return result(::personality(static_cast<unsigned long>(PER_LINUX) | ADDR_NO_RANDOMIZE));
    // This value asks for the current personality without changing it, so it can be compared with
    // the action above, which sets one.
    if (action == "personality-query")
        return result(::personality(0xffffffff));
    // Would put a character into the input of the terminal at descriptor 0. Where standard input
    // is no terminal, a call that gets through fails with ENOTTY.
    if (action == "tiocsti") {
        char c = 'x';
        return result(::ioctl(0, TIOCSTI, &c));
    }
    std::fprintf(stderr, "sandbox_probe: no action %s\n", action.c_str());
    // The same code as for wrong usage, so a misspelt action cannot pass for a result: no "result"
    // line is printed.
    _exit(100);
}

// Features the sandbox had to do without are only mentioned on standard error. A sandbox that
// failed ends the run with 101, apart from the 100 for wrong usage.
void report(const Outcome& outcome)
{
    if (!outcome.missing.empty())
        std::fprintf(stderr, "sandbox_probe: %s\n", outcome.missing.c_str());
    if (!outcome.ok()) {
        std::fprintf(stderr, "sandbox_probe: %s\n", outcome.error.c_str());
        // _exit does not flush stdio, and the status line may still sit in the buffer.
        std::fflush(nullptr);
        _exit(101);
    }
}

// What the callbacks note down while one file plays, and what play returns. A file counts as
// played when eos is set; otherwise error says why it was not.
struct Playback
{
    GMainLoop* loop = nullptr;
    std::string error;
    // Factory names in the order the elements were added, each followed by a comma, as in
    // "wavparse,pulsesink,". The play test splits this and skips the empty last part.
    std::string elements;
    bool eos = false;
};

// deep-element-added also reports elements inside nested bins, so the parsers and decoders that
// playbin picks for itself are listed too, not just its direct children.
void elementAdded(GstBin*, GstBin*, GstElement* element, gpointer data)
{
    auto* playback = static_cast<Playback*>(data);
    if (GstElementFactory* factory = gst_element_get_factory(element)) {
        playback->elements += gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory));
        playback->elements += ',';
    }
}

// Runs on the main loop in play and ends it on end of stream or error; other messages are passed
// over. Returning TRUE keeps the watch in place for the next message.
gboolean busMessage(GstBus*, GstMessage* message, gpointer data)
{
    auto* playback = static_cast<Playback*>(data);
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS) {
        playback->eos = true;
        g_main_loop_quit(playback->loop);
    } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        GError* error = nullptr;
        gst_message_parse_error(message, &error, nullptr);
        playback->error = error ? error->message : "unknown error";
        g_clear_error(&error);
        g_main_loop_quit(playback->loop);
    }
    return TRUE;
}

gboolean timedOut(gpointer data)
{
    auto* playback = static_cast<Playback*>(data);
    playback->error = "no end of stream in time";
    g_main_loop_quit(playback->loop);
    return FALSE;
}

// Plays one descriptor to the end through playbin and a real pulsesink.
Playback play(int fd, const std::string& sinkName)
{
    // The signal, the bus watch and the timer are given the address of this local, so the pipeline
    // and the watch are taken down before it is returned.
    Playback playback;
    playback.loop = g_main_loop_new(nullptr, FALSE);
    GstElement* playbin = gst_element_factory_make("playbin", nullptr);
    GstElement* audio = gst_element_factory_make(sinkName.c_str(), nullptr);
    GstElement* video = gst_element_factory_make("fakesink", nullptr);
    if (!playbin || !audio || !video) {
        playback.error = "playbin, " + sinkName + " or fakesink is missing";
        return playback;
    }
    // fakesink does not keep to the clock by default. With sync on, the video takes its real time,
    // as it would in a window.
    g_object_set(video, "sync", TRUE, nullptr);
    const std::string uri = "fd://" + std::to_string(fd);
    g_object_set(playbin, "uri", uri.c_str(), "audio-sink", audio, "video-sink", video, nullptr);
    g_signal_connect(playbin, "deep-element-added", G_CALLBACK(elementAdded), &playback);
    GstBus* bus = gst_element_get_bus(playbin);
    const guint watch = gst_bus_add_watch(bus, busMessage, &playback);
    // The limit is per file. Three files at 15 seconds stay below the 60 seconds that the play
    // test gives the whole run.
    const guint timer = g_timeout_add_seconds(15, timedOut, &playback);
    if (gst_element_set_state(playbin, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        playback.error = "cannot start playing";
    else
        g_main_loop_run(playback.loop);
    if (!playback.error.empty() || playback.eos)
        g_source_remove(timer);
    g_source_remove(watch);
    gst_object_unref(bus);
    // An element must be back in the NULL state before its last reference goes; this also stops
    // the streaming threads that use the descriptor, which the caller closes next.
    gst_element_set_state(playbin, GST_STATE_NULL);
    gst_object_unref(playbin);
    g_main_loop_unref(playback.loop);
    return playback;
}

// The order matters: fork the sender, start GStreamer, enter the sandbox, ask for the files. The
// sender is forked before GStreamer has set anything up and stays outside. paths is a copy because
// the sink argument is taken off it.
int playFiles(std::vector<std::string> paths, bool sandboxed)
{
    std::string sink = "pulsesink";
    if (!paths.empty() && paths.front().starts_with("sink=")) {
        // "sink=" is 5 characters long, so "sink=alsasink" gives "alsasink". The word is removed
        // before startSender, which would otherwise try to open it as a file.
        sink = paths.front().substr(5);
        paths.erase(paths.begin());
    }
    pid_t sender = -1;
    const int socket = startSender(paths, sender);
    gst_init(nullptr, nullptr);
    if (sandboxed)
        report(enterSandbox());
    if (::write(socket, "r", 1) != 1)
        return 1;
    int failures = 0;
    for (size_t i = 0; i < paths.size(); ++i) {
        const int fd = receiveFile(socket);
        if (fd < 0) {
            std::printf("file %zu not received\n", i);
            ++failures;
            // The index still moves on, so later lines keep the number of their place among the
            // arguments, which the test uses to match them.
            continue;
        }
        const Playback playback = play(fd, sink);
        ::close(fd);
        if (playback.eos)
            std::printf("file %zu eos %s\n", i, playback.elements.c_str());
        else
            std::printf("file %zu error %s\n", i, playback.error.c_str());
        failures += playback.eos ? 0 : 1;
        std::fflush(stdout);
    }
    ::waitpid(sender, nullptr, 0);
    return failures == 0 ? 0 : 1;
}

} // namespace

// Options come first, then the action and its arguments. The exit code says whether the run itself
// went well; for a single action the verdict is the printed number, and the code is 0 even when
// the sandbox refused it.
int main(int argc, char** argv)
{
    std::vector<std::string> words(argv + 1, argv + argc);
    bool sandboxed = true;
    while (!words.empty() && words.front().starts_with("--")) {
        // Honoured by play and the single actions. status and threaded-enter enter the sandbox
        // regardless, as there would be nothing to show without it.
        if (words.front() == "--no-sandbox") {
            sandboxed = false;
        } else if (words.front() == "--no-mounts") {
            limits.mounts = false;
        } else if (words.front() == "--no-seccomp") {
            limits.seccomp = false;
        } else if (words.front() == "--landlock-abi" && words.size() > 1) {
            limits.landlockAbi = std::atoi(words[1].c_str());
            // Takes off the option and leaves its value in front for the common erase below. From
            // "--landlock-abi 2 read /x" this leaves "2 read /x", and then "read /x".
            words.erase(words.begin());
        } else {
            // An unknown option, or --landlock-abi with nothing after it, is left in place and
            // becomes the action, which run turns down with 100.
            break;
        }
        words.erase(words.begin());
    }
    if (words.empty()) {
        std::fprintf(stderr, "usage: sandbox_probe [--no-sandbox] ACTION [ARG...]\n");
        return 100;
    }
    const std::string action = words.front();
    const std::vector<std::string> args(words.begin() + 1, words.end());

    int code = 0;
    if (action == "status") {
        const Outcome outcome = enterSandbox();
        // Printed before report, which may end the process, so a test sees what was in force even
        // when entering failed.
        std::printf("landlock %d abi %d seccomp %d mounts %d\n", outcome.landlock ? 1 : 0,
                    outcome.landlockAbi, outcome.seccomp ? 1 : 0, outcome.mounts ? 1 : 0);
        report(outcome);
    } else if (action == "threaded-enter") {
        // A thread that is still running when the sandbox is entered.
        int pipe[2];
        if (::pipe(pipe) != 0)
            return 100;
        pthread_t thread;
        ::pthread_create(
            &thread, nullptr,
            [](void* fd) -> void* {
                // Nothing is written to the pipe, so the thread stays blocked here while the
                // sandbox is entered and until _exit ends the process.
                char byte;
                (void)::read(*static_cast<int*>(fd), &byte, 1);
                return nullptr;
            },
            &pipe[0]);
        report(enterSandbox());
        std::printf("entered\n");
    } else if (action == "play") {
        code = playFiles(args, sandboxed);
    } else {
        // Before the sandbox on purpose: what prepare opens or forks has to exist by the time the
        // limits apply.
        Prepared prepared = prepare(action, args);
        if (sandboxed)
            report(enterSandbox());
        std::printf("result %d\n", run(action, args, prepared));
    }
    std::fflush(nullptr);
    // Straight out: the leak checker's thread would need ptrace, which the sandbox refuses.
    _exit(code);
}
