/*
 * Drives a program on an X desktop from outside and judges the sound it plays. Window queries,
 * input and screenshots go through runTool, which runs a command-line tool under a time limit; the
 * helpers parse its text and report failure as an empty, zero or false value. Program owns the
 * process under test, gives it a home folder of its own and uses waitUntil to poll for windows and
 * titles. The analysis functions work on plain samples: measure combines loudness, strongest
 * frequency and the share of one tone, and hears turns these into a yes or no.
 */
#include "support/Desktop.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <numbers>

namespace korvane::e2e {

namespace {

QString sinkName()
{
    return qEnvironmentVariable("KORVANE_TEST_SINK");
}

QString windowArg(WindowId id)
{
    return QString::number(id);
}

// "Absolute upper-left X:  123" -> 123
std::optional<int> infoField(const QString& text, const QString& label)
{
    // The label is escaped because it is matched literally inside a pattern. The optional minus
    // sign matters for positions: a window partly off the left or top edge has negative
    // coordinates.
    const QRegularExpression re(QRegularExpression::escape(label) +
                                QStringLiteral(":\\s*(-?\\d+)"));
    const auto m = re.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    return m.captured(1).toInt();
}

} // namespace

// --- environment

QString missingDesktop()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return QStringLiteral("DISPLAY is not set: run the tests through scripts/with-desktop.sh");
    if (sinkName().isEmpty())
        return QStringLiteral(
            "KORVANE_TEST_SINK is not set: run the tests through scripts/with-desktop.sh");
    // An empty string means that both variables are there; otherwise the text is the reason to
    // show.
    return {};
}

QString ToolResult::describe() const
{
    if (!started)
        return QStringLiteral("did not start");
    if (!finished)
        return QStringLiteral("did not finish in time");
    return QStringLiteral("exit %1, stderr: %2")
        .arg(exitCode)
        .arg(QString::fromLocal8Bit(err).trimmed());
}

// Starting and finishing each get the full timeoutMs, so a call can take about twice that, plus
// two seconds for a killed tool to go. A tool that never started returns at once with the result's
// other fields at their defaults.
ToolResult runTool(const QString& program, const QStringList& args, int timeoutMs)
{
    ToolResult r;
    QProcess p;
    p.setProgram(program);
    p.setArguments(args);
    p.setStandardInputFile(QProcess::nullDevice());
    p.start();
    r.started = p.waitForStarted(timeoutMs);
    if (!r.started)
        return r;
    r.finished = p.waitForFinished(timeoutMs);
    // finished stays false after the kill, so a timeout remains visible to the caller even though
    // the process has ended by then. Output written before the kill is still collected below.
    if (!r.finished) {
        p.kill();
        p.waitForFinished(2000);
    }
    // A crashed or killed tool has no exit code of its own; -1 keeps it from passing for a
    // success.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

// The condition is tested before the deadline, so it runs at least once even with a timeout of 0,
// and once more after the last sleep. A slow condition is not interrupted: when it runs tools
// itself, the wait can overrun by as long as they take.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        if (condition())
            return true;
        if (deadline.hasExpired())
            return false;
        // Keeps this process's own Qt events moving while it waits, since the loop holds the
        // calling thread.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(50);
    }
}

// --- windows

QString windowTitle(WindowId id)
{
    const auto r =
        runTool(QStringLiteral("xdotool"), {QStringLiteral("getwindowname"), windowArg(id)});
    if (!r.ok())
        return {};
    QString title = QString::fromUtf8(r.out);
    // Only the line break that xdotool adds is removed. Trimming would also drop blanks that
    // belong to the title and spoil exact comparisons.
    if (title.endsWith(u'\n'))
        title.chop(1);
    return title;
}

std::optional<QRect> clientRect(WindowId id)
{
    const auto r = runTool(QStringLiteral("xwininfo"), {QStringLiteral("-id"), windowArg(id)});
    if (!r.ok())
        return std::nullopt;
    const QString text = QString::fromUtf8(r.out);
    const auto x = infoField(text, QStringLiteral("Absolute upper-left X"));
    const auto y = infoField(text, QStringLiteral("Absolute upper-left Y"));
    const auto w = infoField(text, QStringLiteral("Width"));
    const auto h = infoField(text, QStringLiteral("Height"));
    // A rectangle is given only when all four numbers were found, never one filled up with zeros.
    if (!x || !y || !w || !h)
        return std::nullopt;
    return QRect(*x, *y, *w, *h);
}

bool isViewable(WindowId id)
{
    const auto r = runTool(QStringLiteral("xwininfo"), {QStringLiteral("-id"), windowArg(id)});
    return r.ok() && r.out.contains("Map State: IsViewable");
}

WindowId activeWindow()
{
    const auto r = runTool(QStringLiteral("xdotool"), {QStringLiteral("getactivewindow")});
    // 0 stands for no active window; text that is not a number also converts to 0.
    return r.ok() ? QString::fromUtf8(r.out).trimmed().toULongLong() : 0;
}

QString windowProperty(WindowId id, const QString& property)
{
    const auto r =
        runTool(QStringLiteral("xprop"), {QStringLiteral("-id"), windowArg(id), property});
    const QString text = QString::fromUtf8(r.out).trimmed();
    // A missing property is recognised by xprop's wording as well as by its exit status, so
    // callers can treat an empty result as "not set".
    if (!r.ok() || text.contains(QStringLiteral("not found")) ||
        text.contains(QStringLiteral("no such atom")))
        return {};
    return text;
}

bool isDialog(WindowId id)
{
    // Either sign is enough: the window type names a dialog, or the window is marked as belonging
    // to another one. The second xprop run happens only when the first did not settle it.
    return windowProperty(id, QStringLiteral("_NET_WM_WINDOW_TYPE"))
               .contains(QStringLiteral("_NET_WM_WINDOW_TYPE_DIALOG")) ||
           !windowProperty(id, QStringLiteral("WM_TRANSIENT_FOR")).isEmpty();
}

std::vector<WindowId> visibleWindows(qint64 pid, const QString& title)
{
    // By default xdotool accepts a window that meets any one criterion; --all makes it demand the
    // process id and the name together, so that windows of other programs stay out.
    QStringList args{QStringLiteral("search"), QStringLiteral("--all"),
                     QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                     QString::number(pid)};
    if (!title.isEmpty())
        args << QStringLiteral("--name")
             << QStringLiteral("^%1$").arg(QRegularExpression::escape(title));
    else
        args << QStringLiteral("--name") << QStringLiteral(".*");
    const auto r = runTool(QStringLiteral("xdotool"), args);
    std::vector<WindowId> ids;
    // xdotool exits 1 when nothing matches: no windows, not a failure.
    for (const auto& line : QString::fromUtf8(r.out).split(u'\n', Qt::SkipEmptyParts)) {
        bool ok = false;
        // The extra title query runs only when a title was asked for. A window that closed since
        // the search then reads as an empty title and drops out of the list.
        const WindowId id = line.trimmed().toULongLong(&ok);
        // xdotool matches its pattern against several name properties; the title must be exact.
        if (ok && (title.isEmpty() || windowTitle(id) == title))
            ids.push_back(id);
    }
    return ids;
}

// The point counts from the window's top left corner. The button press goes to whatever lies under
// the pointer there, so a window covering the spot would get the click instead.
bool clickAt(WindowId id, QPoint clientPoint)
{
    // No --sync: it waits for the pointer to move, forever when it is already there. The
    // pause lets the program see the pointer arrive before the button goes down.
    const auto r = runTool(QStringLiteral("xdotool"),
                           {QStringLiteral("mousemove"), QStringLiteral("--window"), windowArg(id),
                            QString::number(clientPoint.x()), QString::number(clientPoint.y()),
                            QStringLiteral("sleep"), QStringLiteral("0.1"), QStringLiteral("click"),
                            QStringLiteral("1")});
    return r.ok();
}

bool typeText(const QString& text)
{
    // The text goes to whichever window has the focus. The -- keeps text that begins with a dash
    // from being read as an option. At 15 ms a character, the 30 s limit leaves room for roughly
    // 2000 characters.
    return runTool(QStringLiteral("xdotool"),
                   {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("15"),
                    QStringLiteral("--"), text},
                   30000)
        .ok();
}

bool pressKeys(const QString& keys)
{
    QStringList args{QStringLiteral("key"), QStringLiteral("--clearmodifiers"),
                     QStringLiteral("--")};
    // Blanks separate key strokes that follow one another, while a plus joins keys held together:
    // "ctrl+a Delete" becomes two arguments, select all and then delete.
    args << keys.split(u' ', Qt::SkipEmptyParts);
    return runTool(QStringLiteral("xdotool"), args).ok();
}

bool activate(WindowId id)
{
    // --sync returns only once the window is active, so keys sent afterwards reach it. If that
    // never happens, runTool's time limit ends the wait.
    return runTool(QStringLiteral("xdotool"),
                   {QStringLiteral("windowactivate"), QStringLiteral("--sync"), windowArg(id)})
        .ok();
}

bool closeWindow(WindowId id)
{
    // Openbox closes the active window on Alt+F4 by sending it WM_DELETE_WINDOW, the same
    // request its close button sends.
    if (!activate(id))
        return false;
    return pressKeys(QStringLiteral("alt+F4"));
}

namespace {
QString importWindow(const QString& window, const QString& dir, const QString& name)
{
    if (!QDir().mkpath(dir))
        return {};
    const QString path = QDir(dir).filePath(name + QStringLiteral(".png"));
    const auto r =
        runTool(QStringLiteral("import"), {QStringLiteral("-window"), window, path}, 20000);
    // The exit status alone is not enough: the picture must also exist and hold data before its
    // path is handed out.
    return r.ok() && QFileInfo(path).size() > 0 ? path : QString();
}
} // namespace

QString screenshot(WindowId id, const QString& dir, const QString& name)
{
    return importWindow(windowArg(id), dir, name);
}

QString screenshotScreen(const QString& dir, const QString& name)
{
    return importWindow(QStringLiteral("root"), dir, name);
}

QString readText(const QString& imagePath)
{
    // Screen text is small for OCR: three times the size, in grey, reads reliably.
    const QString large = imagePath + QStringLiteral(".ocr.png");
    if (!runTool(QStringLiteral("convert"),
                 {imagePath, QStringLiteral("-resize"), QStringLiteral("300%"),
                  QStringLiteral("-colorspace"), QStringLiteral("Gray"), large},
                 20000)
             .ok())
        return {};
    const auto r =
        runTool(QStringLiteral("tesseract"),
                {large, QStringLiteral("-"), QStringLiteral("--psm"), QStringLiteral("6")}, 30000);
    QFile::remove(large);
    return r.ok() ? QString::fromUtf8(r.out) : QString();
}

// --- the program

Program::Program()
{
    // Standard error joins standard output in one stream, so output() gets both in the order they
    // arrived.
    process_.setProcessChannelMode(QProcess::MergedChannels);
}

Program::~Program()
{
    if (running())
        stop();
}

bool Program::start(const QString& binary, const QStringList& args, const QStringList& extraEnv)
{
    if (!home_.isValid())
        return false;
    QDir h(home_.path());
    // The folders are made beforehand, so the XDG variables set below name places that exist.
    for (const char* sub : {".config", ".local/share", ".cache", ".local/state"})
        h.mkpath(QString::fromLatin1(sub));
    // The child inherits the tests' environment and then gets its own home. The entries of
    // extraEnv are applied last, so a test can override any value set here, the platform included.
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), h.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), h.filePath(QStringLiteral(".config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), h.filePath(QStringLiteral(".local/share")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), h.filePath(QStringLiteral(".cache")));
    env.insert(QStringLiteral("XDG_STATE_HOME"), h.filePath(QStringLiteral(".local/state")));
    // On the X server, whatever platform the tests themselves were given.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    for (const QString& entry : extraEnv) {
        // The first equals sign splits the entry: "A=b=c" sets A to "b=c" and "A=" sets it to
        // nothing. An entry without a name or without the sign makes the start fail before
        // anything is launched.
        const qsizetype eq = entry.indexOf(QLatin1Char('='));
        if (eq <= 0)
            return false;
        env.insert(entry.left(eq), entry.mid(eq + 1));
    }
    process_.setProcessEnvironment(env);
    process_.setWorkingDirectory(h.path());
    process_.setStandardInputFile(QProcess::nullDevice());
    process_.start(binary, args);
    // True says only that the process exists; its window may come much later, which is what
    // waitForWindow is for.
    return process_.waitForStarted(10000);
}

qint64 Program::pid() const
{
    return process_.processId();
}

bool Program::running() const
{
    return process_.state() != QProcess::NotRunning;
}

WindowId Program::waitForWindow(const QString& title, int timeoutMs,
                                const std::vector<WindowId>& excluding)
{
    WindowId found = 0;
    waitUntil(
        [&] {
            // A program that has ended will open no more windows, so the wait stops early. The
            // result is then 0, the same as after a timeout; running() tells the two apart.
            if (!running())
                return true;
            for (WindowId id : visibleWindows(pid(), title)) {
                // Windows the caller already knows are passed over, so that a second one with the
                // same title can be waited for.
                if (std::find(excluding.begin(), excluding.end(), id) == excluding.end()) {
                    found = id;
                    return true;
                }
            }
            return false;
        },
        timeoutMs);
    return found;
}

bool Program::waitForTitle(WindowId id, const QString& title, int timeoutMs)
{
    return waitUntil([&] { return windowTitle(id) == title; }, timeoutMs);
}

bool Program::waitForExit(int timeoutMs)
{
    // Needed because waitForFinished returns false for a process that is not running, which would
    // make an earlier exit look like a timeout.
    if (!running())
        return true;
    return process_.waitForFinished(timeoutMs);
}

// Asks politely first and kills only after timeoutMs, so the call can last twice that long. False
// means that the kill was needed, not that the program is still there.
bool Program::stop(int timeoutMs)
{
    if (!running())
        return true;
    process_.terminate();
    if (process_.waitForFinished(timeoutMs))
        return true;
    process_.kill();
    process_.waitForFinished(timeoutMs);
    return false;
}

QByteArray Program::output()
{
    // readAll empties the process's buffer, so the text is gathered in output_ and every call
    // returns all of it so far, not just what is new.
    output_ += process_.readAll();
    return output_;
}

QString Program::describe()
{
    QString state;
    // Exit status and code mean something only once the process has ended, so the running state is
    // looked at first.
    if (running())
        state = QStringLiteral("still running");
    else if (process_.exitStatus() == QProcess::CrashExit)
        state = QStringLiteral("crashed");
    else
        state = QStringLiteral("exited with %1").arg(process_.exitCode());
    // Both texts are filled in by one arg call. With two chained calls, a %2 inside the first text
    // would be replaced by the second.
    return QStringLiteral("program %1; its output:\n%2")
        .arg(state, QString::fromLocal8Bit(output()));
}

QString Program::diagnose()
{
    QString text = describe();
    if (running())
        text += QStringLiteral("\nits threads:\n") + backtrace();
    return text;
}

QString Program::backtrace() const
{
    if (!running())
        return {};
    // gdb halts the program while it is attached. What it printed is used whatever its exit
    // status, so a run that hit the 60 s limit still yields the stacks it had reached.
    const auto r = runTool(QStringLiteral("gdb"),
                           {QStringLiteral("-p"), QString::number(pid()), QStringLiteral("-batch"),
                            QStringLiteral("-ex"), QStringLiteral("thread apply all bt 20")},
                           60000);
    if (!r.started)
        return QStringLiteral("(no gdb)");
    // Only the stack lines: gdb's chatter about symbols says nothing here.
    QStringList lines;
    for (const auto& line : QString::fromLocal8Bit(r.out).split(u'\n'))
        if (line.startsWith(QStringLiteral("Thread ")) || line.startsWith(u'#'))
            lines << line;
    return lines.join(u'\n');
}

// --- analysis

double rms(const std::vector<float>& samples)
{
    if (samples.empty())
        return 0;
    // Summed in double, since float would lose small squares against a large running sum.
    double sum = 0;
    for (float s : samples)
        sum += double(s) * s;
    return std::sqrt(sum / double(samples.size()));
}

double toneAmplitude(const std::vector<float>& samples, int rate, double hz)
{
    const size_t n = samples.size();
    // Below two samples the window's divisor n - 1 would be zero or wrap round.
    if (n < 2 || rate <= 0)
        return 0;
    // Goertzel at exactly hz over Hann-windowed samples; the window keeps a strong tone
    // elsewhere from leaking into this frequency.
    const double w = 2 * std::numbers::pi * hz / rate;
    const double coeff = 2 * std::cos(w);
    double s1 = 0, s2 = 0, windowSum = 0;
    for (size_t i = 0; i < n; ++i) {
        const double win = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(i) / double(n - 1));
        windowSum += win;
        // The recurrence keeps just the last two states, so one frequency is measured in a single
        // pass without a full transform.
        const double s0 = samples[i] * win + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double re = s1 - s2 * std::cos(w);
    const double im = s2 * std::sin(w);
    // A sine of amplitude A sums to about A / 2 times the window's sum, hence the 2 and the
    // division. With 2205 samples the window sums to 1102; a sine of 0.5 gives about 275.5, and 2
    // * 275.5 / 1102 is 0.5 again.
    return 2 * std::sqrt(re * re + im * im) / windowSum;
}

double dominantFrequency(const std::vector<float>& samples, int rate, double fromHz, double toHz)
{
    const size_t n = samples.size();
    if (n < 2 || rate <= 0)
        return 0;
    // The transform needs a power of two. 44100 samples round up to 65536 and double to 131072,
    // which at 44100 Hz makes bins of about 0.34 Hz.
    size_t size = 1;
    while (size < n)
        size <<= 1;
    size <<= 1; // zero padding: finer bins for the peak search
    std::vector<std::complex<double>> x(size);
    for (size_t i = 0; i < n; ++i)
        x[i] =
            samples[i] * (0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(i) / double(n - 1)));

    // Iterative radix-2 FFT.
    for (size_t i = 1, j = 0; i < size; ++i) {
        // Puts the values in bit-reversed order, which the in-place passes below rely on. j counts
        // with its carries running from the top bit down: for size 8 it goes 4, 2, 6 while i goes
        // 1, 2, 3. The test i < j swaps each pair once; swapping twice would undo it.
        size_t bit = size >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(x[i], x[j]);
    }
    for (size_t len = 2; len <= size; len <<= 1) {
        const double angle = -2 * std::numbers::pi / double(len);
        const std::complex<double> step(std::cos(angle), std::sin(angle));
        // Each pass joins neighbouring transforms of len / 2 values into one of len, until a
        // single one spans the array.
        for (size_t i = 0; i < size; i += len) {
            std::complex<double> turn(1, 0);
            for (size_t k = 0; k < len / 2; ++k) {
                const auto a = x[i + k];
                const auto b = x[i + k + len / 2] * turn;
                x[i + k] = a + b;
                x[i + k + len / 2] = a - b;
                turn *= step;
            }
        }
    }

    const double binHz = double(rate) / double(size);
    // Bin 0, the constant part, is left out, and the last bin stays below half the rate. These
    // limits also guarantee that best - 1 and best + 1 exist for the parabola. A range of fewer
    // than two bins gives 0.
    const size_t first = std::max<size_t>(1, size_t(std::ceil(fromHz / binHz)));
    const size_t last = std::min(size / 2 - 1, size_t(toHz / binHz));
    if (first >= last)
        return 0;
    size_t best = first;
    for (size_t k = first; k <= last; ++k)
        if (std::norm(x[k]) > std::norm(x[best]))
            best = k;
    // Silence has no strongest bin; without this the lower end of the range would be reported as a
    // tone.
    if (std::norm(x[best]) == 0)
        return 0;
    // Parabola through the peak and its neighbours (on log magnitudes) for a between-bins peak.
    const double a = std::log(std::abs(x[best - 1]) + 1e-300);
    const double b = std::log(std::abs(x[best]) + 1e-300);
    const double c = std::log(std::abs(x[best + 1]) + 1e-300);
    const double denom = a - 2 * b + c;
    // The offset leans towards the stronger neighbour: logs of 1, 3 and 2 give 0.5 * (1 - 2) / (1
    // - 6 + 2), a sixth of a bin upwards. The clamp holds it within half a bin, since at the edge
    // of the range a neighbour can be higher than the chosen bin and throw the parabola off. The
    // tiny addend above keeps the log of an empty bin finite.
    const double offset = denom != 0 ? 0.5 * (a - c) / denom : 0;
    return (double(best) + std::clamp(offset, -0.5, 0.5)) * binHz;
}

QString SoundVerdict::describe() const
{
    return QStringLiteral("rms %1, strongest %2 Hz, tone amplitude %3, tone share %4")
        .arg(rms, 0, 'f', 4)
        .arg(dominantHz, 0, 'f', 1)
        .arg(toneAmplitude, 0, 'f', 4)
        .arg(toneShare, 0, 'f', 3);
}

namespace {

// The tone's amplitude summed piece by piece (50 ms each), not in phase over the whole
// recording. A sound server's monitor can lose a few milliseconds here and there while the
// machine is busy (two recorders of the same sink then disagree; PipeWire does it under load),
// and each loss shifts the tone's phase: one sum over the whole second would count that
// against the tone, although it was played whole.
double toneAmplitudeInPieces(const std::vector<float>& samples, int rate, double hz)
{
    // At 44100 Hz a piece is 2205 samples. A recording of fewer than four pieces, 200 ms, is
    // measured as a whole, and a remainder shorter than a piece at the end is not counted.
    const size_t piece = size_t(rate) / 20;
    if (piece == 0 || samples.size() < 4 * piece)
        return toneAmplitude(samples, rate, hz);
    double power = 0;
    size_t pieces = 0;
    for (size_t at = 0; at + piece <= samples.size(); at += piece, ++pieces) {
        const double a = toneAmplitude(
            std::vector<float>(samples.begin() + std::ptrdiff_t(at),
                               samples.begin() + std::ptrdiff_t(at + piece)),
            rate, hz);
        power += a * a;
    }
    // The mean is taken over powers, not amplitudes, so it fits the power ratio in measure. A tone
    // of 0.5 heard in half of the pieces gives sqrt(0.25 / 2), about 0.35.
    return std::sqrt(power / double(pieces));
}

} // namespace

SoundVerdict measure(const std::vector<float>& samples, int rate, double hz)
{
    SoundVerdict v;
    v.rms = rms(samples);
    v.dominantHz = dominantFrequency(samples, rate);
    v.toneAmplitude = toneAmplitudeInPieces(samples, rate, hz);
    // A sine of amplitude A has power A^2 / 2.
    v.toneShare =
        v.rms > 0 ? std::min(1.0, v.toneAmplitude * v.toneAmplitude / 2 / (v.rms * v.rms)) : 0;
    return v;
}

bool hears(const SoundVerdict& v, double hz, double minAmplitude, double toleranceHz)
{
    // The three tests complement each other. Pieces of 50 ms cannot separate tones a few Hz apart,
    // but the strongest frequency comes from the whole recording and can; the share rejects a tone
    // that is loud enough yet buried in other sound.
    return v.toneAmplitude >= minAmplitude && std::abs(v.dominantHz - hz) <= toleranceHz &&
           v.toneShare >= 0.5;
}

bool isSilent(const std::vector<float>& samples, double maxRms)
{
    // No samples at all have an rms of 0, so an empty recording also counts as silent for any
    // positive limit.
    return rms(samples) < maxRms;
}

} // namespace korvane::e2e
