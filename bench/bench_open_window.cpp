// How long an open takes as the user meets it: from the Return in the program's file dialog
// until the window answers input again, against a bare playbin to PAUSED (floor_open) and mpv's
// loadfile over its IPC socket, in one run.
//
//   bench_open_window [-n RUNS] [--settle S] [--korvane PATH] [--floor PATH] [--scratch DIR]
//                     [--goals FILE] [--no-mpv] FILE...
//
// Per file: a fresh program (home of its own), --settle seconds after its window appears (the
// media helper's start), then one warm-up load and RUNS timed loads, each through the dialog
// ("Load file" clicked, the path typed, then Return sent through XTEST and synced with the
// server: time zero). From then on, every 2 ms, the benchmark sends the player window
//  - a key press (Shift, sent with XSendEvent, time stamp 0): Qt answers every key press it
//    handles by writing the press's time to its window's _NET_WM_USER_TIME; the first such write
//    of 0 is "input answered". Qt holds input back while the window waits for the media helper,
//    so this is when a click would act again;
//  - a _NET_WM_PING: the first one answered is when the UI thread first ran its event loop
//    ("ping", the window can repaint); the longest gap between answers while the load runs is
//    "worst stall".
// The window answers before the open has ended when the media helper opens in the background:
// "ready" is when the window learnt that the file is open (the line its media device logs then,
// with korvane.media.remote's debug output on, on the monotonic clock), the first moment a
// click acts on it at once. A program that opens while the window waits has no such line.
// The floor: floor_open -n RUNS FILE, a process of its own. mpv: --idle --no-config --vo=null
// --ao=pulse, one process per file, a warm-up then RUNS times `loadfile FILE replace`, timed
// from the write to the "file-loaded" event. Prints a Markdown table on stdout, progress on
// stderr; with --goals, appends "text|figure|limit" lines. Exits non-zero only when the
// benchmark cannot run.

#include "SinkRecording.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <cstdio>
#include <dlfcn.h>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

namespace {

using bench::capture;
using bench::LoadClick;
using bench::nowMs;
using bench::run;
using bench::sleepMs;
using bench::spawn;
using bench::SpawnOptions;
using bench::stop;
using bench::summarize;
using bench::Summary;

struct Options
{
    int runs = 7;
    double settle = 2;
    std::string korvane = KORVANE_BINARY;
    std::string floor;
    std::string scratch = "/tmp";
    std::string goals;
    bool mpv = true;
    std::vector<std::string> files;
};

struct Broken
{
    std::string why;
};

template <typename Condition>
bool waitUntil(double timeoutMs, Condition condition, double everyMs = 10)
{
    const double deadline = nowMs() + timeoutMs;
    for (;;) {
        if (condition())
            return true;
        if (nowMs() >= deadline)
            return false;
        sleepMs(everyMs);
    }
}

std::string baseName(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string freshHome(const Options& o, const std::string& name)
{
    const std::string home = o.scratch + "/home-" + name;
    for (const std::string& d : {home, home + "/.config"})
        mkdir(d.c_str(), 0700);
    return home;
}

// XTEST, loaded at run time: the development files are not needed to build this.
using FakeKey = int (*)(Display*, unsigned int, Bool, unsigned long);

class X
{
public:
    X()
    {
        display_ = XOpenDisplay(nullptr);
        if (display_ == nullptr)
            throw Broken{"no X display"};
        void* xtst = dlopen("libXtst.so.6", RTLD_NOW);
        fakeKey_ = xtst ? reinterpret_cast<FakeKey>(dlsym(xtst, "XTestFakeKeyEvent")) : nullptr;
        if (fakeKey_ == nullptr)
            throw Broken{"no libXtst.so.6"};
        // The dialog's windows go while they are watched: that is no error here.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        root_ = DefaultRootWindow(display_);
        ping_ = XInternAtom(display_, "_NET_WM_PING", False);
        protocols_ = XInternAtom(display_, "WM_PROTOCOLS", False);
        userTime_ = XInternAtom(display_, "_NET_WM_USER_TIME", False);
        userTimeWindow_ = XInternAtom(display_, "_NET_WM_USER_TIME_WINDOW", False);
        // Qt sends its ping answers to the root window for StructureNotify.
        XSelectInput(display_, root_, StructureNotifyMask);
        shift_ = XKeysymToKeycode(display_, XK_Shift_L);
        ret_ = XKeysymToKeycode(display_, XK_Return);
    }
    ~X() { XCloseDisplay(display_); }
    X(const X&) = delete;
    X& operator=(const X&) = delete;

    // Where Qt writes a window's _NET_WM_USER_TIME (a child of its own), or the window itself.
    Window userTimeWindowOf(Window w)
    {
        Atom type = None;
        int format = 0;
        unsigned long n = 0, left = 0;
        unsigned char* data = nullptr;
        Window found = w;
        if (XGetWindowProperty(display_, w, userTimeWindow_, 0, 1, False, XA_WINDOW, &type, &format,
                               &n, &left, &data) == Success &&
            data != nullptr && n == 1 && format == 32)
            found = *reinterpret_cast<Window*>(data);
        if (data != nullptr)
            XFree(data);
        return found;
    }

    std::optional<unsigned long> userTime(Window w)
    {
        Atom type = None;
        int format = 0;
        unsigned long n = 0, left = 0;
        unsigned char* data = nullptr;
        std::optional<unsigned long> value;
        if (XGetWindowProperty(display_, w, userTime_, 0, 1, False, XA_CARDINAL, &type, &format, &n,
                               &left, &data) == Success &&
            data != nullptr && n == 1 && format == 32)
            value = *reinterpret_cast<unsigned long*>(data);
        if (data != nullptr)
            XFree(data);
        return value;
    }

    struct Timing
    {
        double zero = 0;       // the Return, on nowMs's clock
        double ready = -1;     // Return to the sound server's new stream (-1: none seen)
        double input = 0;      // Return to the first key press answered
        double ping = -1;      // Return to the first ping answered (-1: none)
        double worstStall = 0; // the longest wait for a ping answer until input was answered
    };

    // Sends Return to the focused dialog and times the player window's answers.
    Timing returnAndProbe(Window player, std::vector<Window> watched)
    {
        for (Window w : watched)
            XSelectInput(display_, w, PropertyChangeMask);
        XSync(display_, True); // nothing old left in the queue
        fakeKey_(display_, ret_, True, CurrentTime);
        fakeKey_(display_, ret_, False, CurrentTime);
        XSync(display_, False);
        const double zero = nowMs();
        Timing t;
        t.zero = zero;
        std::map<long, double> pingsSent;
        double lastAnswer = zero;
        long serial = 0;
        double nextProbe = zero;
        for (;;) {
            const double now = nowMs();
            if (now - zero > 30000)
                throw Broken{"the window did not answer input within 30 s"};
            // Once input is answered, the pings sent before it: answered by now unless lost.
            if (t.input > 0 && (t.ping >= 0 || now - zero > t.input + 100)) {
                for (Window w : watched)
                    XSelectInput(display_, w, NoEventMask);
                return t;
            }
            if (t.input == 0 && now >= nextProbe) {
                sendKey(player, True);
                sendKey(player, False);
                sendPing(player, ++serial);
                pingsSent[serial] = now;
                XFlush(display_);
                nextProbe = now + 2;
            }
            pollfd pfd{ConnectionNumber(display_), POLLIN, 0};
            if (XPending(display_) == 0)
                ::poll(&pfd, 1, 1);
            while (XPending(display_) > 0) {
                XEvent e;
                XNextEvent(display_, &e);
                const double at = nowMs();
                if (e.type == ClientMessage && e.xclient.message_type == protocols_ &&
                    static_cast<Atom>(e.xclient.data.l[0]) == ping_ &&
                    static_cast<Window>(e.xclient.data.l[2]) == player) {
                    const auto sent = pingsSent.find(e.xclient.data.l[1] - kPingBase);
                    if (sent == pingsSent.end())
                        continue;
                    if (t.ping < 0)
                        t.ping = at - zero;
                    if (t.input == 0) {
                        t.worstStall =
                            std::max(t.worstStall, at - std::max(lastAnswer, sent->second));
                        lastAnswer = at;
                    }
                } else if (e.type == PropertyNotify && e.xproperty.atom == userTime_ &&
                           e.xproperty.state == PropertyNewValue) {
                    if (t.input == 0 && userTime(e.xproperty.window) == 0ul) {
                        t.input = at - zero;
                        t.worstStall = std::max(t.worstStall, at - lastAnswer);
                    }
                }
            }
        }
    }

private:
    static constexpr long kPingBase = 0x4000000; // our pings' time stamps, apart from the WM's

    void sendKey(Window w, Bool press)
    {
        XKeyEvent k{};
        k.type = press ? KeyPress : KeyRelease;
        k.display = display_;
        k.window = w;
        k.root = root_;
        k.subwindow = None;
        k.time = 0; // the mark: no real event has it
        k.same_screen = True;
        k.keycode = shift_;
        XSendEvent(display_, w, True, press ? KeyPressMask : KeyReleaseMask,
                   reinterpret_cast<XEvent*>(&k));
    }

    void sendPing(Window w, long serial)
    {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = protocols_;
        e.xclient.format = 32;
        e.xclient.data.l[0] = static_cast<long>(ping_);
        e.xclient.data.l[1] = kPingBase + serial;
        e.xclient.data.l[2] = static_cast<long>(w);
        XSendEvent(display_, w, False, NoEventMask, &e);
    }

    Display* display_ = nullptr;
    FakeKey fakeKey_ = nullptr;
    Window root_ = 0;
    Atom ping_ = 0, protocols_ = 0, userTime_ = 0, userTimeWindow_ = 0;
    KeyCode shift_ = 0, ret_ = 0;
};

std::string activeWindow()
{
    return capture({"xdotool", "getactivewindow"}).value_or("");
}

// The program in a home of its own, loaded through its dialog.
class Korvane
{
public:
    Korvane(const Options& o, X& x, const std::string& name) : x_(x)
    {
        const std::string home = freshHome(o, name);
        log_ = home + "/korvane.log";
        ::unlink(log_.c_str());
        pid_ = spawn({o.korvane}, SpawnOptions::inHome(home, log_));
        if (pid_ < 0)
            throw Broken{"could not start " + o.korvane};
        const std::string pid = std::to_string(pid_);
        if (!waitUntil(
                20000,
                [&] {
                    const auto found = capture({"xdotool", "search", "--onlyvisible", "--pid", pid,
                                                "--name", "^Korvane$"});
                    if (found && !found->empty())
                        window_ = found->substr(0, found->find('\n'));
                    return !window_.empty();
                },
                50))
            throw Broken{"no window of the program in 20 s (" + name + ")"};
        sleepMs(1000 * o.settle);
    }
    ~Korvane() { stop(pid_); }
    Korvane(const Korvane&) = delete;
    Korvane& operator=(const Korvane&) = delete;

    X::Timing load(const std::string& file)
    {
        // Focus back on the player first: a load follows the last one's answer at once.
        const std::string pid = std::to_string(pid_);
        bench::xdo({bench::at(window_, LoadClick.x(), LoadClick.y(), {"click", "1"})});
        std::string dialog;
        if (!waitUntil(
                10000,
                [&] {
                    dialog = activeWindow();
                    return !dialog.empty() && dialog != window_ &&
                           capture({"xdotool", "getwindowpid", dialog}) == pid;
                },
                20))
            throw Broken{"no focused file dialog"};
        run({"xdotool", "type", "--delay", "10", "--", file});
        sleepMs(300); // the name box's completer has settled
        const Window player = std::stoul(window_);
        const Window shown = std::stoul(dialog);
        X::Timing t = x_.returnAndProbe(
            player, {x_.userTimeWindowOf(player), x_.userTimeWindowOf(shown), player, shown});
        if (const auto ended = openEnded(1000))
            t.ready = *ended - t.zero;
        if (capture({"xdotool", "getwindowname", window_}) != baseName(file))
            throw Broken{"the caption did not become " + baseName(file)};
        sleepMs(300);
        return t;
    }

private:
    // The time of the next "open ended at" line in the program's log, waiting up to timeoutMs.
    std::optional<double> openEnded(double timeoutMs)
    {
        const std::string mark = "open ended at ";
        const double deadline = nowMs() + timeoutMs;
        do {
            std::ifstream in(log_);
            in.seekg(static_cast<std::streamoff>(read_));
            std::string line;
            while (std::getline(in, line) && !in.eof()) {
                read_ += line.size() + 1;
                if (const auto at = line.find(mark); at != std::string::npos)
                    return std::stod(line.substr(at + mark.size()));
            }
            sleepMs(5);
        } while (nowMs() < deadline);
        return std::nullopt;
    }

    X& x_;
    pid_t pid_ = -1;
    std::string window_;
    std::string log_;
    std::size_t read_ = 0; // of the log, up to the last whole line
};

// mpv, idle, loading files over its JSON IPC socket.
class Mpv
{
public:
    Mpv(const Options& o, const std::string& name)
    {
        const std::string home = freshHome(o, name);
        const std::string socketPath = home + "/ipc";
        ::unlink(socketPath.c_str());
        pid_ = spawn({"mpv", "--no-config", "--no-terminal", "--idle=yes", "--vo=null",
                      "--ao=pulse", "--pause", "--input-ipc-server=" + socketPath},
                     SpawnOptions::inHome(home, home + "/mpv.log"));
        if (pid_ < 0)
            throw Broken{"could not start mpv"};
        if (!waitUntil(
                10000, [&] { return connect(socketPath); }, 10))
            throw Broken{"no IPC socket from mpv"};
    }
    ~Mpv()
    {
        if (fd_ >= 0)
            ::close(fd_);
        stop(pid_);
    }
    Mpv(const Mpv&) = delete;
    Mpv& operator=(const Mpv&) = delete;

    // From the write of loadfile to the file-loaded event.
    double load(const std::string& file)
    {
        std::string quoted;
        for (char c : file) {
            if (c == '"' || c == '\\')
                quoted += '\\';
            quoted += c;
        }
        const std::string line = "{\"command\":[\"loadfile\",\"" + quoted + "\",\"replace\"]}\n";
        const double start = nowMs();
        if (::write(fd_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            throw Broken{"mpv's IPC socket closed"};
        for (;;) {
            for (auto nl = buffer_.find('\n'); nl != std::string::npos; nl = buffer_.find('\n')) {
                const std::string message = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                if (message.find(R"("event":"file-loaded")") != std::string::npos) {
                    const double took = nowMs() - start;
                    sleepMs(300);
                    drain();
                    return took;
                }
                if (message.find(R"("event":"end-file")") != std::string::npos &&
                    message.find(R"("reason":"error")") != std::string::npos)
                    throw Broken{"mpv could not load " + file};
            }
            if (!readSome(10000))
                throw Broken{"mpv did not load " + file};
        }
    }

private:
    bool readSome(int timeoutMs)
    {
        pollfd pfd{fd_, POLLIN, 0};
        if (poll(&pfd, 1, timeoutMs) <= 0)
            return false;
        char chunk[4096];
        const ssize_t n = ::read(fd_, chunk, sizeof chunk);
        if (n <= 0)
            return false;
        buffer_.append(chunk, static_cast<std::size_t>(n));
        return true;
    }
    void drain()
    {
        while (readSome(0)) {
        }
        buffer_.clear();
    }
    bool connect(const std::string& path)
    {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            return false;
        }
        fd_ = fd;
        return true;
    }

    pid_t pid_ = -1;
    int fd_ = -1;
    std::string buffer_;
};

// floor_open's median open for the file (its third column).
std::optional<double> floorOpen(const Options& o, const std::string& file)
{
    const auto out = capture({o.floor, "-n", std::to_string(o.runs), file});
    if (!out)
        return std::nullopt;
    std::istringstream lines(*out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        std::string name, runs, median;
        std::getline(fields, name, '\t');
        std::getline(fields, runs, '\t');
        std::getline(fields, median, '\t');
        return std::stod(median);
    }
    return std::nullopt;
}

std::string cell(const std::optional<Summary>& s)
{
    if (!s)
        return "–";
    char text[64];
    std::snprintf(text, sizeof text, "%.1f [%.1f–%.1f]", s->median, s->min, s->max);
    return text;
}

std::string number(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

std::string ratio(double a, double b)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", b > 0 ? a / b : 0.0);
    return text;
}

[[noreturn]] void usage()
{
    std::fprintf(stderr, "usage: bench_open_window [-n RUNS] [--settle S] [--korvane PATH] "
                         "[--floor PATH] [--scratch DIR] [--goals FILE] [--no-mpv] FILE...\n");
    std::exit(2);
}

Options parse(int argc, char** argv)
{
    Options o;
    const std::string self = argv[0];
    o.floor = self.substr(0, self.rfind('/') + 1) + "floor_open";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                usage();
            return argv[++i];
        };
        if (a == "-n")
            o.runs = std::max(1, std::stoi(value()));
        else if (a == "--settle")
            o.settle = std::stod(value());
        else if (a == "--korvane")
            o.korvane = value();
        else if (a == "--floor")
            o.floor = value();
        else if (a == "--scratch")
            o.scratch = value();
        else if (a == "--goals")
            o.goals = value();
        else if (a == "--no-mpv")
            o.mpv = false;
        else if (!a.empty() && a[0] == '-')
            usage();
        else
            o.files.push_back(a);
    }
    if (o.files.empty())
        usage();
    return o;
}

} // namespace

int main(int argc, char** argv)
{
    const Options o = parse(argc, argv);
    try {
        X x;
        // The program's media device says when each open has ended (see "ready").
        ::setenv("QT_LOGGING_RULES", "korvane.media.remote.debug=true", 1);
        std::printf("### Opening through the window: from Return in the dialog (ms, median "
                    "[min–max] of %d)\n\n",
                    o.runs);
        std::printf("| file | Korvane, input answered | Korvane, first ping answered | "
                    "Korvane, worst stall | Korvane, ready | playbin floor | mpv loadfile | "
                    "ratio to floor | ratio to mpv |\n|---|---|---|---|---|---|---|---|---|\n");
        std::vector<std::string> goals;
        int index = 0;
        for (const std::string& file : o.files) {
            const std::string name = baseName(file);
            std::fprintf(stderr, "bench_open_window: %s\n", name.c_str());
            std::vector<double> input, ping, stall, ready, mpv;
            {
                Korvane k(o, x, "open-" + std::to_string(index));
                k.load(file); // warm-up: the first open loads the decoders
                for (int i = 0; i < o.runs; ++i) {
                    const X::Timing t = k.load(file);
                    input.push_back(t.input);
                    if (t.ping >= 0)
                        ping.push_back(t.ping);
                    stall.push_back(t.worstStall);
                    if (t.ready >= 0)
                        ready.push_back(t.ready);
                }
            }
            if (o.mpv) {
                try {
                    Mpv m(o, "mpv-" + std::to_string(index));
                    m.load(file);
                    for (int i = 0; i < o.runs; ++i)
                        mpv.push_back(m.load(file));
                } catch (const Broken& b) {
                    // Debian's mpv plays no MIDI: that row has no mpv figure.
                    std::fprintf(stderr, "bench_open_window: %s\n", b.why.c_str());
                    mpv.clear();
                }
            }
            const auto floor = floorOpen(o, file);
            ++index;
            const auto in = summarize(input);
            const auto mp = summarize(mpv);
            std::printf("| %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", name.c_str(),
                        cell(in).c_str(), cell(summarize(ping)).c_str(),
                        cell(summarize(stall)).c_str(), cell(summarize(ready)).c_str(),
                        floor ? number(*floor).c_str() : "–", cell(mp).c_str(),
                        floor && in ? ratio(in->median, *floor).c_str() : "–",
                        mp && in ? ratio(in->median, mp->median).c_str() : "–");
            std::fflush(stdout);
            if (in && floor)
                goals.push_back("open " + name + " through the window ≤ 1.2× playbin floor|" +
                                ratio(in->median, *floor) + "|1.2");
            if (in && mp)
                goals.push_back("open " + name + " through the window ≤ 1.0× mpv loadfile|" +
                                ratio(in->median, mp->median) + "|1.0");
        }
        std::printf("\n");
        if (!o.goals.empty()) {
            std::ofstream out(o.goals, std::ios::app);
            for (const std::string& g : goals)
                out << g << '\n';
        }
    } catch (const Broken& b) {
        std::fprintf(stderr, "bench_open_window: %s\n", b.why.c_str());
        return 1;
    }
    return 0;
}
