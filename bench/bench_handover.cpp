// How long a second launch with a file takes to be heard in the window that already runs:
// from the start of `PLAYER FILE` to the first 50 ms of its tone on the sink's monitor, and to
// the second launch's exit. Each player runs on a session bus of its own (dbus-daemon), in a
// home of its own; runs start only once the sink has been silent for 200 ms.
//
//   bench_handover [-n RUNS] [--korvane PATH] [--no-audacious] FILE
//
// FILE: a 440 Hz wav several seconds long. Prints a Markdown table (ms, median [min–max]).

#include "SinkRecording.h"

#include <filesystem>
#include <iostream>
#include <sstream>

namespace {
using namespace bench;

constexpr double ToneHz = 440;
constexpr int HeardWithinMs = 10000;

struct Player
{
    std::string label;
    std::string binary;
    std::string busName;                  // owned once the first window is ready
    std::vector<std::string> stopCommand; // stops the running window's playback
};

struct Result
{
    std::vector<double> heard, exited;
    int missed = 0;
    std::string note;
};

void log(const std::string& text)
{
    std::fprintf(stderr, "bench_handover: %s\n", text.c_str());
}

std::string makeHome(const std::string& label)
{
    std::string pattern =
        std::filesystem::temp_directory_path() / ("korvane-handover-" + label + "-XXXXXX");
    if (mkdtemp(pattern.data()) == nullptr)
        return {};
    for (const char* sub : {"/.config", "/.local/share", "/.cache", "/.local/state"})
        std::filesystem::create_directories(pattern + sub);
    return pattern;
}

// A private session bus: its address is exported for everything started after it.
struct SessionBus
{
    pid_t pid = -1;
    bool start()
    {
        int fds[2];
        if (pipe(fds) != 0)
            return false;
        pid = spawn({"dbus-daemon", "--session", "--nofork", "--print-address=1"},
                    SpawnOptions::toFd(fds[1]));
        ::close(fds[1]);
        std::string address;
        char c = 0;
        while (::read(fds[0], &c, 1) == 1 && c != '\n')
            address += c;
        ::close(fds[0]);
        if (pid <= 0 || address.empty())
            return false;
        setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
        return true;
    }
    ~SessionBus() { stop(pid); }
};

bool nameOwned(const std::string& name)
{
    const auto out =
        capture({"gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                 "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner", name});
    return out && out->find("true") != std::string::npos;
}

template <typename F> bool waitUntil(int timeoutMs, F condition)
{
    const double deadline = nowMs() + timeoutMs;
    while (nowMs() < deadline) {
        if (condition())
            return true;
        sleepMs(20);
    }
    return false;
}

bool quiet(Recorder& rec)
{
    return waitUntil(5000, [&] {
        constexpr std::size_t Quiet = Rate / 5;
        const std::size_t n = rec.size();
        if (n < Quiet)
            return false;
        const auto x = rec.range(n - Quiet, n);
        return std::all_of(x.begin(), x.end(), [](float v) { return std::fabs(v) <= 0.01f; });
    });
}

Result measure(Recorder& rec, const Player& p, const std::string& file, int runs)
{
    Result r;
    SessionBus bus;
    if (!bus.start()) {
        r.note = "dbus-daemon did not start";
        return r;
    }
    const std::string home = makeHome(p.label);
    const pid_t first = spawn({p.binary}, SpawnOptions::inHome(home, home + "/first.log"));
    if (first <= 0 || !waitUntil(20000, [&] { return nameOwned(p.busName); })) {
        stop(first);
        r.note = "the first window never took " + p.busName;
        return r;
    }
    // Past the first window's own start (GStreamer's, plug-ins'): only the hand-over is timed.
    sleepMs(3000);
    for (int run = 0; run <= runs; ++run) {
        if (!quiet(rec))
            log(p.label + ": the sink did not fall silent in 5 s");
        const double from = nowMs();
        const pid_t second =
            spawn({p.binary, file}, SpawnOptions::inHome(home, home + "/second.log"));
        int status = 0;
        waitpid(second, &status, 0);
        const double exited = nowMs() - from;
        const auto heard = waitForTone(rec, from, ToneHz, HeardWithinMs, [] { sleepMs(5); });
        if (run > 0) { // the first is the warm-up
            r.exited.push_back(exited);
            if (heard)
                r.heard.push_back(*heard - from);
            else
                ++r.missed;
        }
        const pid_t stopping = spawn(p.stopCommand, SpawnOptions::inHome(home, home + "/stop.log"));
        if (stopping > 0)
            waitpid(stopping, nullptr, 0);
    }
    stop(first);
    std::filesystem::remove_all(home);
    return r;
}

std::string row(const std::optional<Summary>& s)
{
    if (!s)
        return "—";
    std::ostringstream out;
    out.setf(std::ios::fixed);
    out.precision(0);
    out << s->median << " [" << s->min << "–" << s->max << "]";
    return out.str();
}
} // namespace

int main(int argc, char** argv)
{
    int runs = 7;
    std::string korvane = KORVANE_BINARY;
    bool audacious = true;
    std::string file;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-n" && i + 1 < argc)
            runs = std::atoi(argv[++i]);
        else if (a == "--korvane" && i + 1 < argc)
            korvane = argv[++i];
        else if (a == "--no-audacious")
            audacious = false;
        else
            file = std::filesystem::absolute(a);
    }
    if (file.empty()) {
        std::fprintf(stderr,
                     "usage: bench_handover [-n RUNS] [--korvane PATH] [--no-audacious] FILE\n");
        return 2;
    }
    Recorder rec;
    if (!rec.start())
        return 1;
    sleepMs(300);

    std::vector<Player> players{
        {"Korvane",
         korvane,
         "org.mpris.MediaPlayer2.korvane",
         {"gdbus", "call", "--session", "--dest", "org.mpris.MediaPlayer2.korvane", "--object-path",
          "/org/mpris/MediaPlayer2", "--method", "org.mpris.MediaPlayer2.Player.Stop"}}};
    if (audacious && capture({"sh", "-c", "command -v audacious"}))
        players.push_back(
            {"Audacious", "audacious", "org.atheme.audacious", {"audacious", "--stop"}});
    else
        log("audacious is not installed: Korvane alone");

    std::cout << "### Hand-over: a second `PLAYER FILE` to the running window (ms, median "
                 "[min–max] of "
              << runs << " after a warm-up)\n\n";
    std::cout << "| program | to the first sound | to the second launch's exit | missed |\n";
    std::cout << "| --- | --- | --- | --- |\n";
    for (const Player& p : players) {
        log(p.label + ": " + std::to_string(runs) + " runs after a warm-up");
        const Result r = measure(rec, p, file, runs);
        if (!r.note.empty()) {
            std::cout << "| " << p.label << " | " << r.note << " | | |\n";
            continue;
        }
        std::cout << "| " << p.label << " | " << row(summarize(r.heard)) << " | "
                  << row(summarize(r.exited)) << " | " << r.missed << " |\n";
    }
    std::cout << "\n";
    return 0;
}
