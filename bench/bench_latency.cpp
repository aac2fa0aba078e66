// How soon the sound comes after the user asks for it, in the real program driven through its
// window with xdotool, against mpv driven over its IPC socket, both on the same sound server
// and heard on the sink's monitor (SinkRecording.h; each sample's time from the least-late read
// within --anchor-ms after it, since PipeWire's monitor of an idle sink loses time now and then;
// where to look is counted in samples for the same reason).
//
//   bench_latency [-n RUNS] [--waits "0 2 10"] [--pause S] [--drag-wait S] [--tick S]
//                 [--loops N] [--settle S] [--cases play,resume,seek,drag,repeat]
//                 [--anchor-ms MS] [--korvane PATH] [--scratch DIR] [--goals FILE] [--no-mpv]
//                 [--no-reader] TONE.wav TWO_TONES.wav SHORT.wav
//
// TONE is a long 440 Hz tone, TWO_TONES 440 Hz for its first half and 880 Hz for its second
// (20 s: mpv seeks to 16 s, where the program's slider is released), SHORT a short 440 Hz
// tone made of whole cycles. Every timed run is a fresh process with a home of its own, begun
// once the sink has been silent for 200 ms; the program gets --settle seconds after its window
// appears (GStreamer's start) before its file is loaded through the dialog:
//  - Play W s after the load: from the exit of the xdotool click on Play (mpv: the write of
//    "pause false", W s after its properties became readable) to the first 50 ms of tone;
//  - resume after S s paused: Play, tone heard, Pause, S s, Pause again (mpv: pause true,
//    S s, pause false), to the tone;
//  - the slider released at four fifths while playing the 440 Hz half (mpv: an absolute seek
//    to 16 s), to the first 50 ms of 880 Hz;
//  - the first play started by a slider drag, S s after the load (mpv, paused: the seek and
//    "pause false"), to 880 Hz;
//  - repeat: the repeat box ticked S s after the load, then Play (mpv --loop-file=inf): the
//    silence between the end of one play and the next, over N loops of one process.
// With --no-reader the monitor is recorded without asking it for a latency (bench/ear.c): the
// sink renders as one that nobody records, at whatever latency the players' streams ask for
// (an idle null sink then sleeps in blocks of up to 2 s), and each sample is dated by the block
// it came in. One warm-up run of each player comes first. Prints Markdown tables on stdout and
// progress on stderr; with --goals, appends "text|figure|limit" lines for the goals table. Exits
// non-zero only when the benchmark itself cannot run (no recorder, no window, no load, no mpv
// socket); a sound never heard is counted in the table.

#include "SinkRecording.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <vector>

namespace {

using namespace bench;

constexpr double Low = 440;
constexpr double High = 880;
constexpr double MpvSeekSeconds = 16; // four fifths of the 20 s two-tone file
constexpr double GoalMs = 150;
constexpr double AccuracyMs = 5; // of a time read from the recording

struct Options
{
    int runs = 7;
    std::vector<double> waits{0, 2, 10};
    double pause = 5;
    double settle = 2; // seconds between the program's window and the load
    double dragWait = 10;
    double tick = 3;
    int loops = 8;
    std::string korvane = KORVANE_BINARY;
    std::string scratch;
    std::string goals;
    bool mpv = true;
    bool noReader = false;
    std::vector<std::string> cases; // kinds to run; all when empty
    double anchorMs = 500;          // the recording's clock: least-late read within this
    std::string tone, twoTones, shortTone;
};

// A benchmark that cannot go on: reported once, the program ends with 1.
struct Broken
{
    std::string why;
};

std::string baseName(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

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

void sleepUntil(double ms)
{
    const double left = ms - nowMs();
    if (left > 0)
        sleepMs(left);
}

std::string freshHome(const Options& o, const std::string& name)
{
    const std::string home = o.scratch + "/home-" + name;
    for (const std::string& d : {home, home + "/.config"})
        mkdir(d.c_str(), 0700);
    return home;
}

// Seconds of sound in a PCM wave file, from its fmt and data chunks.
double waveSeconds(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    char riff[12];
    if (!in.read(riff, 12))
        return 0;
    std::uint32_t byteRate = 0;
    for (;;) {
        char id[4];
        std::uint32_t size = 0;
        if (!in.read(id, 4) || !in.read(reinterpret_cast<char*>(&size), 4))
            return 0;
        if (std::string(id, 4) == "fmt ") {
            char fmt[16];
            if (size < 16 || !in.read(fmt, 16))
                return 0;
            std::memcpy(&byteRate, fmt + 8, 4);
            in.seekg(size - 16, std::ios::cur);
        } else if (std::string(id, 4) == "data") {
            return byteRate > 0 ? static_cast<double>(size) / byteRate : 0;
        } else {
            in.seekg(size + (size & 1), std::ios::cur);
        }
    }
}

// The program, started in a home of its own, driven through its window.
class Korvane
{
public:
    Korvane(const Options& o, const std::string& name)
    {
        const std::string home = freshHome(o, name);
        pid_ = spawn({o.korvane}, SpawnOptions::inHome(home, home + "/korvane.log"));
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
        // GStreamer starts on a thread of its own once the window is up; a load before it is
        // ready waits for it, which is the start-up's cost, not the sound's.
        sleepMs(1000 * o.settle);
    }
    ~Korvane() { stop(pid_); }
    Korvane(const Korvane&) = delete;
    Korvane& operator=(const Korvane&) = delete;

    const std::string& window() const { return window_; }

    // Loads file through the dialog and leaves the pointer on Play; the time the caption
    // became the file's name.
    double load(const std::string& file)
    {
        xdo({at(window_, LoadClick.x(), LoadClick.y(),
                {"sleep", "0.1", "click", "1"})}); // Load file
        const std::string pid = std::to_string(pid_);
        if (!waitUntil(
                10000,
                [&] {
                    const auto active = capture({"xdotool", "getactivewindow"});
                    return active && *active != window_ &&
                           capture({"xdotool", "getwindowpid", *active}) == pid;
                },
                20))
            throw Broken{"no focused file dialog"};
        run({"xdotool", "type", "--delay", "15", "--", file});
        run({"xdotool", "key", "--clearmodifiers", "Return"});
        const std::string caption = baseName(file);
        double loaded = 0;
        if (!waitUntil(
                10000,
                [&] {
                    loaded = nowMs();
                    return capture({"xdotool", "getwindowname", window_}) == caption;
                },
                5))
            throw Broken{"the caption did not become " + caption};
        xdo({at(window_, PlayClick.x(), PlayClick.y())});
        return loaded;
    }

    // Moves the pointer to (x, y), then clicks in a call of its own; the time of that call's
    // exit (the release, which the buttons act on, has been sent and flushed).
    double click(int x, int y)
    {
        xdo({at(window_, x, y, {"sleep", "0.1"})});
        return clickHere();
    }
    // Press and release in one call: "click" would sleep 100 ms after the release.
    double clickHere()
    {
        run({"xdotool", "mousedown", "1", "mouseup", "1"});
        return nowMs();
    }

private:
    pid_t pid_ = -1;
    std::string window_;
};

// mpv on the same server, paused or not, driven over its JSON IPC socket.
class Mpv
{
public:
    Mpv(const Options& o, const std::string& name, const std::string& file,
        std::vector<std::string> extra)
    {
        const std::string home = freshHome(o, name);
        const std::string socketPath = home + "/ipc";
        std::vector<std::string> args{"mpv",
                                      "--no-config",
                                      "--no-terminal",
                                      "--no-video",
                                      "--idle=no",
                                      "--ao=pulse",
                                      "--input-ipc-server=" + socketPath};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(file);
        pid_ = spawn(args, SpawnOptions::inHome(home, home + "/mpv.log"));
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

    // Waits until the file is loaded: its position readable; the time it was.
    double waitLoaded()
    {
        double loaded = 0;
        if (!waitUntil(
                10000,
                [&] {
                    const auto reply = request(R"("get_property","time-pos")");
                    loaded = nowMs();
                    return reply && reply->find(R"("error":"success")") != std::string::npos;
                },
                2))
            throw Broken{"mpv did not load its file"};
        return loaded;
    }

    // Writes one command (the JSON array's items); the time of the write's return.
    double send(const std::string& items)
    {
        const std::string line = "{\"command\":[" + items + "]}\n";
        if (::write(fd_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            throw Broken{"mpv's IPC socket closed"};
        return nowMs();
    }

    // One command and its reply, events and the replies of earlier sends skipped.
    std::optional<std::string> request(const std::string& items)
    {
        const int id = ++lastId_;
        const std::string line =
            "{\"command\":[" + items + "],\"request_id\":" + std::to_string(id) + "}\n";
        if (::write(fd_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            return std::nullopt;
        const std::string mine = "\"request_id\":" + std::to_string(id);
        const double deadline = nowMs() + 2000;
        while (nowMs() < deadline) {
            for (auto nl = buffer_.find('\n'); nl != std::string::npos; nl = buffer_.find('\n')) {
                std::string reply = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                const auto p = reply.find(mine);
                if (p != std::string::npos &&
                    !std::isdigit(static_cast<unsigned char>(reply[p + mine.size()])))
                    return reply;
            }
            pollfd pfd{fd_, POLLIN, 0};
            if (poll(&pfd, 1, 50) > 0) {
                char chunk[4096];
                const ssize_t n = ::read(fd_, chunk, sizeof chunk);
                if (n <= 0)
                    return std::nullopt;
                buffer_.append(chunk, static_cast<std::size_t>(n));
            }
        }
        return std::nullopt;
    }

private:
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
    int lastId_ = 0;
    std::string buffer_;
};

const std::string Unpause = R"("set_property","pause",false)";
const std::string PauseOn = R"("set_property","pause",true)";

std::string seekTo(double seconds)
{
    std::ostringstream s;
    s << R"("seek",)" << seconds << R"(,"absolute")";
    return s.str();
}

// One measured case: a label and, for each player, one run giving the time from the action to
// the sound, or nothing when it was never heard.
struct Case
{
    using Run = std::function<std::optional<double>(const std::string&)>;
    Case(std::string c, std::string l, Run k, Run m)
        : kind(std::move(c)), label(std::move(l)), korvane(std::move(k)), mpv(std::move(m))
    {
    }
    std::string kind;
    std::string label;
    Run korvane;
    Run mpv;
    std::vector<double> k, m;
    int kMissed = 0, mMissed = 0;
};

class Bench
{
public:
    explicit Bench(Options o) : o_(std::move(o)) {}

    int main()
    {
        if (!rec_.start())
            throw Broken{"parec did not start"};
        sleepMs(300);
        server_ = serverName();
        if (o_.noReader)
            server_ += ", a sink that nobody records";
        std::vector<Case> cases;
        for (double w : o_.waits)
            cases.emplace_back(
                "play", "Play " + seconds(w) + " after the load",
                [this, w](const std::string& n) { return korvanePlay(n, w); },
                [this, w](const std::string& n) { return mpvPlay(n, w); });
        cases.emplace_back(
            "resume", "resume after " + seconds(o_.pause) + " paused",
            [this](const std::string& n) { return korvaneResume(n); },
            [this](const std::string& n) { return mpvResume(n); });
        cases.emplace_back(
            "seek", "slider released at 4/5 while playing (mpv: absolute seek)",
            [this](const std::string& n) { return korvaneSeek(n); },
            [this](const std::string& n) { return mpvSeek(n); });
        cases.emplace_back(
            "drag",
            "first play by a slider drag, " + seconds(o_.dragWait) +
                " after the load (mpv: seek, unpause)",
            [this](const std::string& n) { return korvaneDrag(n); },
            [this](const std::string& n) { return mpvDrag(n); });

        std::erase_if(cases, [this](const Case& c) { return !wanted(c.kind); });

        log("warm-up of each player");
        waitQuiet();
        korvanePlay("warm-up", 0);
        if (o_.mpv) {
            waitQuiet();
            mpvPlay("warm-up", 0);
        }
        for (int r = 0; r < o_.runs; ++r) {
            int c = 0;
            for (Case& one : cases) {
                const std::string name = std::to_string(++c) + "-" + std::to_string(r);
                waitQuiet();
                record(one.label, "Korvane", one.korvane("k" + name), one.k, one.kMissed);
                if (o_.mpv) {
                    waitQuiet();
                    record(one.label, "mpv", one.mpv("m" + name), one.m, one.mMissed);
                }
            }
        }
        std::vector<double> kGaps, mGaps;
        if (wanted("repeat")) {
            log("repeat: " + std::to_string(o_.loops) + " loops of " + baseName(o_.shortTone));
            waitQuiet();
            kGaps = korvaneRepeat();
            if (o_.mpv) {
                waitQuiet();
                mGaps = mpvRepeat();
            }
        }
        print(cases, kGaps, mGaps);
        return 0;
    }

private:
    bool wanted(const std::string& kind) const
    {
        return o_.cases.empty() ||
               std::find(o_.cases.begin(), o_.cases.end(), kind) != o_.cases.end();
    }
    static std::string seconds(double s)
    {
        std::ostringstream out;
        out << s << " s";
        return out.str();
    }
    static void log(const std::string& what)
    {
        std::fprintf(stderr, "bench_latency: %s\n", what.c_str());
    }
    static void record(const std::string& label, const char* who, std::optional<double> ms,
                       std::vector<double>& into, int& missed)
    {
        if (ms) {
            into.push_back(*ms);
            log(label + ", " + who + ": " + std::to_string(*ms) + " ms");
        } else {
            ++missed;
            log(label + ", " + who + ": not heard");
        }
    }

    std::string serverName()
    {
        const auto info = capture({"pactl", "info"});
        const std::string key = "Server Name: ";
        if (info) {
            const auto p = info->find(key);
            if (p != std::string::npos)
                return info->substr(p + key.size(), info->find('\n', p) - p - key.size());
        }
        return "unknown sound server";
    }

    // Waits until the sink has been silent for 200 ms: nothing of the run before is heard in
    // the next one.
    void waitQuiet()
    {
        constexpr std::size_t Quiet = Rate / 5;
        if (!waitUntil(
                5000,
                [this] {
                    const std::size_t n = rec_.size();
                    if (n < Quiet)
                        return false;
                    const auto x = rec_.range(n - Quiet, n);
                    return std::all_of(x.begin(), x.end(),
                                       [](float v) { return std::fabs(v) <= 0.01f; });
                },
                20))
            log("the sink did not fall silent in 5 s");
        quiet_ = mark(100);
    }

    // The sample recorded backMs before now: where to look for what an action now brings.
    // Counted in samples, not mapped from the clock, which a gap in the monitor would fool.
    std::size_t mark(double backMs)
    {
        const std::size_t n = rec_.size();
        const auto back = static_cast<std::size_t>(backMs * Rate / 1e3);
        return n > back ? n - back : 0;
    }

    // The time from t (just now) to tone f's start, looked for from 300 ms of recording before
    // (the clock may put it up to a few ms early), but not before the sink fell silent.
    std::optional<double> heard(double t, double f, double timeoutMs = 30000)
    {
        const auto at =
            waitForToneAt(rec_, std::max(mark(300), quiet_), f, static_cast<int>(timeoutMs));
        if (!at)
            return std::nullopt;
        spreads_.push_back(rec_.spreadNear(*at));
        return rec_.timeOf(*at) - t;
    }
    int timeoutFor(double waitS) const { return static_cast<int>(30000 + 3000 * waitS); }

    std::optional<double> korvanePlay(const std::string& name, double w)
    {
        Korvane k(o_, name);
        const double loaded = k.load(o_.tone);
        sleepUntil(loaded + 1000 * w);
        const double t = k.clickHere(); // the pointer is on Play since the load
        return heard(t, Low, timeoutFor(w));
    }
    std::optional<double> mpvPlay(const std::string& name, double w)
    {
        Mpv m(o_, name, o_.tone, {"--pause"});
        const double loaded = m.waitLoaded();
        sleepUntil(loaded + 1000 * w);
        const double t = m.send(Unpause);
        return heard(t, Low, timeoutFor(w));
    }

    // Sleeps until pausedAt + the pause, having taken the recording's count 500 ms into it:
    // from there on the tone must be gone.
    std::size_t holdPause(double pausedAt)
    {
        sleepUntil(pausedAt + 500);
        const std::size_t from = rec_.size();
        sleepUntil(pausedAt + 1000 * o_.pause);
        return from;
    }
    // The resume just now brought the tone back after silence since sample from.
    std::optional<double> resumed(std::size_t from, double t)
    {
        const std::size_t until = mark(50);
        const auto at = findTone(rec_, from, Low);
        if (at && *at < until) {
            log("the tone went on while paused");
            return std::nullopt;
        }
        return heard(t, Low);
    }
    std::optional<double> korvaneResume(const std::string& name)
    {
        Korvane k(o_, name);
        k.load(o_.tone);
        if (!heard(k.clickHere(), Low))
            return std::nullopt;
        sleepMs(500);
        const std::size_t from = holdPause(k.click(PauseClick.x(), PauseClick.y())); // Pause
        const double t = k.clickHere(); // Pause again: resume
        return resumed(from, t);
    }
    std::optional<double> mpvResume(const std::string& name)
    {
        Mpv m(o_, name, o_.tone, {"--pause"});
        m.waitLoaded();
        if (!heard(m.send(Unpause), Low))
            return std::nullopt;
        sleepMs(500);
        const std::size_t from = holdPause(m.send(PauseOn));
        const double t = m.send(Unpause);
        return resumed(from, t);
    }

    std::optional<double> korvaneSeek(const std::string& name)
    {
        Korvane k(o_, name);
        k.load(o_.twoTones);
        if (!heard(k.clickHere(), Low))
            return std::nullopt;
        sleepMs(1300); // the window's timer has put the thumb near the left end
        grabThumb(k.window(), {55, 65, 75});
        const auto up = releaseThumb(k.window());
        if (!up)
            throw Broken{"xdotool could not release the slider"};
        return heard(up->first, High);
    }
    std::optional<double> mpvSeek(const std::string& name)
    {
        Mpv m(o_, name, o_.twoTones, {"--pause"});
        m.waitLoaded();
        if (!heard(m.send(Unpause), Low))
            return std::nullopt;
        sleepMs(1300);
        return heard(m.send(seekTo(MpvSeekSeconds)), High);
    }

    std::optional<double> korvaneDrag(const std::string& name)
    {
        Korvane k(o_, name);
        const double loaded = k.load(o_.twoTones);
        sleepUntil(loaded + 1000 * o_.dragWait);
        grabThumb(k.window(), {});
        const auto up = releaseThumb(k.window());
        if (!up)
            throw Broken{"xdotool could not release the slider"};
        return heard(up->first, High, timeoutFor(o_.dragWait));
    }
    std::optional<double> mpvDrag(const std::string& name)
    {
        Mpv m(o_, name, o_.twoTones, {"--pause"});
        const double loaded = m.waitLoaded();
        sleepUntil(loaded + 1000 * o_.dragWait);
        const double t = m.send(seekTo(MpvSeekSeconds));
        m.send(Unpause);
        return heard(t, High, timeoutFor(o_.dragWait));
    }

    // The silences between plays of the short file from its first start on, until loops of
    // them or timeoutMs: gaps between stretches of sound, and 0 for each play boundary inside
    // a stretch (a stretch as long as k plays holds k - 1 of them).
    std::vector<double> gaps(std::size_t from, double timeoutMs)
    {
        const double fileSamples = waveSeconds(o_.shortTone) * Rate;
        const auto first = waitForToneAt(rec_, from, Low, static_cast<int>(timeoutMs));
        if (!first || fileSamples <= 0)
            return {};
        from = *first > Rate / 10 ? *first - Rate / 10 : 0;
        const double deadline = nowMs() + timeoutMs + 3 * o_.loops * fileSamples * 1e3 / Rate;
        std::vector<double> out;
        while (nowMs() < deadline) {
            sleepMs(250);
            const auto stretches = soundStretches(rec_.range(from, rec_.size()));
            out.clear();
            for (std::size_t i = 0; i + 1 < stretches.size(); ++i) { // the last may go on
                const auto [a, b] = stretches[i];
                const long plays = std::lround(static_cast<double>(b - a + 1) / fileSamples);
                out.insert(out.end(), static_cast<std::size_t>(std::max(0L, plays - 1)), 0.0);
                // In time rather than samples: the monitor may miss some of a silence.
                out.push_back(rec_.timeOf(from + stretches[i + 1].first) -
                              rec_.timeOf(from + b + 1));
            }
            if (!stretches.empty()) { // plays begun inside the last stretch, 50 ms on
                const auto [a, b] = stretches.back();
                const double len = static_cast<double>(b - a + 1) - static_cast<double>(Window);
                const long begun = std::lround(std::floor(len / fileSamples));
                out.insert(out.end(), static_cast<std::size_t>(std::max(0L, begun)), 0.0);
            }
            if (out.size() >= static_cast<std::size_t>(o_.loops))
                break;
        }
        out.resize(std::min(out.size(), static_cast<std::size_t>(o_.loops)));
        return out;
    }
    std::vector<double> korvaneRepeat()
    {
        Korvane k(o_, "k-repeat");
        const double loaded = k.load(o_.shortTone);
        sleepUntil(loaded + 1000 * o_.tick);
        k.click(RepeatClick.x(), RepeatClick.y());
        k.click(PlayClick.x(), PlayClick.y());
        return gaps(mark(1000), timeoutFor(o_.tick));
    }
    std::vector<double> mpvRepeat()
    {
        const std::size_t from = mark(0);
        Mpv m(o_, "m-repeat", o_.shortTone, {"--loop-file=inf"});
        return gaps(from, 30000);
    }

    static std::string cell(const std::vector<double>& v, int missed)
    {
        const auto s = summarize(v);
        char text[160];
        if (!s)
            std::snprintf(text, sizeof text, "not heard");
        else
            std::snprintf(text, sizeof text, "%.0f [%.0f–%.0f]", s->median, s->min, s->max);
        std::string out = text;
        if (missed > 0)
            out += " (" + std::to_string(missed) + " of " +
                   std::to_string(missed + static_cast<int>(v.size())) + " not heard)";
        return out;
    }
    // Korvane's median over mpv's; a median below the recording's accuracy counts as that.
    static std::string ratio(const std::vector<double>& k, const std::vector<double>& m)
    {
        const auto a = summarize(k);
        const auto b = summarize(m);
        if (!a || !b)
            return "n/a";
        char text[32];
        std::snprintf(text, sizeof text, "%.2f",
                      std::max(a->median, AccuracyMs) / std::max(b->median, AccuracyMs));
        return text;
    }

    void goal(std::ofstream& out, const std::string& text, const std::string& figure, double limit)
    {
        if (out)
            out << text << '|' << figure << '|' << limit << '\n';
    }

    void print(const std::vector<Case>& cases, const std::vector<double>& kGaps,
               const std::vector<double>& mGaps)
    {
        std::ofstream goals;
        if (!o_.goals.empty())
            goals.open(o_.goals, std::ios::app);
        if (!cases.empty())
            printCases(goals, cases);
        if (wanted("repeat"))
            printRepeat(goals, kGaps, mGaps);
    }

    void printCases(std::ofstream& goals, const std::vector<Case>& cases)
    {
        const std::string mpvHead = o_.mpv ? "mpv --ao=pulse" : "mpv (skipped)";
        std::printf("### How soon the sound comes, on %s: from the action to the first 50 ms of "
                    "tone on the sink's monitor (ms, median [min–max] of %d)\n\n",
                    server_.c_str(), o_.runs);
        std::printf("| action | Korvane | %s | ratio |\n| --- | --- | --- | --- |\n",
                    mpvHead.c_str());
        for (const Case& c : cases) {
            const std::string r = ratio(c.k, c.m);
            std::printf("| %s | %s | %s | %s |\n", c.label.c_str(), cell(c.k, c.kMissed).c_str(),
                        o_.mpv ? cell(c.m, c.mMissed).c_str() : "", r.c_str());
            const auto s = summarize(c.k);
            char figure[32] = "n/a";
            if (s && c.kMissed == 0)
                std::snprintf(figure, sizeof figure, "%.0f", s->median);
            goal(goals, server_ + ": " + c.label + " ≤ 150 ms (figure: ms)", figure, GoalMs);
            if (o_.mpv)
                goal(goals, server_ + ": " + c.label + " ≤ 1.0× mpv", c.kMissed ? "n/a" : r, 1);
        }
        const auto spread = summarize(spreads_);
        std::printf("| recording's delivery spread within %.0f ms after each sound, ms (accuracy "
                    "bound; median [min–max]) | %s | | |\n\n",
                    o_.anchorMs, spread ? cell(spreads_, 0).c_str() : "n/a");
    }

    void printRepeat(std::ofstream& goals, const std::vector<double>& kGaps,
                     const std::vector<double>& mGaps)
    {
        std::printf("### Repeat on %s: silence between the end of a %.1f s tone and its next "
                    "start (ms, median [min–max] of the loops)\n\n",
                    server_.c_str(), waveSeconds(o_.shortTone));
        std::printf("| player | gap | loops | ratio |\n| --- | --- | --- | --- |\n");
        std::printf("| Korvane, repeat box ticked %s after the load, then Play | %s | %zu | %s |\n",
                    seconds(o_.tick).c_str(), cell(kGaps, 0).c_str(), kGaps.size(),
                    ratio(kGaps, mGaps).c_str());
        if (o_.mpv)
            std::printf("| mpv --loop-file=inf | %s | %zu | |\n", cell(mGaps, 0).c_str(),
                        mGaps.size());
        std::printf("\n");
        const auto s = summarize(kGaps);
        char figure[32] = "n/a";
        if (s && kGaps.size() >= static_cast<std::size_t>(o_.loops))
            std::snprintf(figure, sizeof figure, "%.0f", s->median);
        goal(goals, server_ + ": repeat gap ≤ 150 ms (figure: ms)", figure, GoalMs);
        if (o_.mpv)
            goal(goals, server_ + ": repeat gap ≤ 1.0× mpv's", ratio(kGaps, mGaps), 1);
    }

    Options o_;
#ifdef KORVANE_BENCH_EAR
    Recorder rec_{o_.anchorMs, o_.noReader ? KORVANE_BENCH_EAR : ""};
#else
    Recorder rec_{o_.anchorMs};
#endif
    std::string server_;
    std::size_t quiet_ = 0;       // the sample from which the sink had fallen silent
    std::vector<double> spreads_; // the recording's delivery spread near each sound heard
};

[[noreturn]] void usage()
{
    std::fprintf(stderr, "usage: bench_latency [-n RUNS] [--waits \"0 2 10\"] [--pause S] "
                         "[--drag-wait S] [--tick S]\n"
                         "         [--loops N] [--settle S] [--cases KIND,...] [--anchor-ms MS]"
                         " [--korvane PATH]\n"
                         "         [--scratch DIR] [--goals FILE] [--no-mpv] [--no-reader] "
                         "TONE.wav TWO_TONES.wav SHORT.wav\n");
    std::exit(2);
}

} // namespace

int main(int argc, char** argv)
{
    Options o;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                usage();
            return argv[++i];
        };
        if (a == "-n")
            o.runs = std::atoi(value().c_str());
        else if (a == "--waits") {
            o.waits.clear();
            std::istringstream in(value());
            for (double w; in >> w;)
                o.waits.push_back(w);
        } else if (a == "--pause")
            o.pause = std::atof(value().c_str());
        else if (a == "--drag-wait")
            o.dragWait = std::atof(value().c_str());
        else if (a == "--tick")
            o.tick = std::atof(value().c_str());
        else if (a == "--loops")
            o.loops = std::atoi(value().c_str());
        else if (a == "--korvane")
            o.korvane = value();
        else if (a == "--scratch")
            o.scratch = value();
        else if (a == "--goals")
            o.goals = value();
        else if (a == "--settle")
            o.settle = std::atof(value().c_str());
        else if (a == "--anchor-ms")
            o.anchorMs = std::atof(value().c_str());
        else if (a == "--cases") {
            std::istringstream in(value());
            for (std::string c; std::getline(in, c, ',');)
                o.cases.push_back(c);
        } else if (a == "--no-mpv")
            o.mpv = false;
        else if (a == "--no-reader")
            o.noReader = true;
        else if (!a.empty() && a[0] == '-')
            usage();
        else
            files.push_back(a);
    }
    if (files.size() != 3 || o.runs < 1 || o.loops < 1)
        usage();
#ifndef KORVANE_BENCH_EAR
    if (o.noReader) {
        std::fprintf(stderr, "bench_latency: --no-reader needs bench_ear (libpulse's headers)\n");
        return 1;
    }
#endif
    o.tone = files[0];
    o.twoTones = files[1];
    o.shortTone = files[2];
    std::string made;
    if (o.scratch.empty()) {
        char tmpl[] = "/var/tmp/korvane-latency.XXXXXX";
        if (mkdtemp(tmpl) == nullptr)
            return 1;
        o.scratch = made = tmpl;
    }
    int status = 1;
    try {
        status = Bench(o).main();
    } catch (const Broken& b) {
        std::fprintf(stderr, "bench_latency: %s\n", b.why.c_str());
    }
    if (!made.empty())
        run({"rm", "-rf", made});
    return status;
}
