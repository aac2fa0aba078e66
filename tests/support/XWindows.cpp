/*
 * Finds, inspects, operates and photographs X windows by running command-line tools through
 * runTool and turning their output into Qt values. A window id passes between the functions as a
 * number and goes to the tools as decimal text. Failure comes back as an empty string, nullopt, 0
 * or false, without the tool's error text. The input functions report only that the tool
 * succeeded, so a caller has to check separately, for instance with waitUntil, that the program
 * under test has reacted.
 */
#include "support/XWindows.h"

#include "support/Tools.h"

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

QString windowArg(WindowId id)
{
    return QString::number(id);
}

// "Absolute upper-left X:  123" -> 123
std::optional<int> infoField(const QString& text, const QString& label)
{
    // The label is escaped to match literally and with its case, so "Width" doesn't pick up a line
    // such as "Border width: 0". The optional minus sign matters for windows that reach past the
    // left or top edge of the screen.
    const QRegularExpression re(QRegularExpression::escape(label) +
                                QStringLiteral(":\\s*(-?\\d+)"));
    const auto m = re.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    return m.captured(1).toInt();
}

} // namespace

// --- windows

QString windowTitle(WindowId id)
{
    const auto r =
        runTool(QStringLiteral("xdotool"), {QStringLiteral("getwindowname"), windowArg(id)});
    if (!r.ok())
        return {};
    QString title = QString::fromUtf8(r.out);
    // Only the newline that ends the output is removed; trimming would also take spaces that
    // belong to the title and upset the exact comparison in visibleWindows.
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
    // One missing number voids the whole rectangle, so a caller never gets a partly filled one.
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
    // Text that isn't a number also gives 0, because toULongLong returns 0 when it fails.
    return r.ok() ? QString::fromUtf8(r.out).trimmed().toULongLong() : 0;
}

QString windowProperty(WindowId id, const QString& property)
{
    const auto r =
        runTool(QStringLiteral("xprop"), {QStringLiteral("-id"), windowArg(id), property});
    const QString text = QString::fromUtf8(r.out).trimmed();
    // xprop can exit with 0 although the window lacks the property, so its message has to be
    // checked as well as the exit code.
    if (!r.ok() || text.contains(QStringLiteral("not found")) ||
        text.contains(QStringLiteral("no such atom")))
        return {};
    return text;
}

// The second xprop run happens only when the window type doesn't already settle the answer.
bool isDialog(WindowId id)
{
    return windowProperty(id, QStringLiteral("_NET_WM_WINDOW_TYPE"))
               .contains(QStringLiteral("_NET_WM_WINDOW_TYPE_DIALOG")) ||
           !windowProperty(id, QStringLiteral("WM_TRANSIENT_FOR")).isEmpty();
}

std::vector<WindowId> visibleWindows(qint64 pid, const QString& title)
{
    // With --all a window must meet both the pid and the name condition; xdotool otherwise accepts
    // a match on either one.
    QStringList args{QStringLiteral("search"), QStringLiteral("--all"),
                     QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                     QString::number(pid)};
    // The title is escaped and anchored: "a.b" becomes "^a\.b$", which doesn't match "axb".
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
        const WindowId id = line.trimmed().toULongLong(&ok);
        // xdotool matches its pattern against several name properties; the title must be exact.
        if (ok && (title.isEmpty() || windowTitle(id) == title))
            ids.push_back(id);
    }
    return ids;
}

// The coordinates count from the window's upper-left corner, because of --window. Moving, pausing
// and clicking are chained in a single xdotool run.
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
    // At 15 ms a key, 1000 characters take about 15 seconds, more than runTool's default limit,
    // hence the 30 seconds. The "--" keeps text that starts with a dash from being read as an
    // option.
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
    // Spaces separate strokes pressed one after another, while a plus sign joins keys held
    // together: "ctrl+a Delete" is two strokes.
    args << keys.split(u' ', Qt::SkipEmptyParts);
    return runTool(QStringLiteral("xdotool"), args).ok();
}

bool activate(WindowId id)
{
    // With --sync xdotool returns only once the window is active, so keys sent next reach it;
    // runTool's time limit ends a wait that would not.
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
    // True means the keys were sent. The window may still be open, for example while the program
    // asks whether to save.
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
    // A missing file has size 0 here, so a path is returned only when a picture with content
    // exists.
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
    // The enlarged copy goes beside the original under a name of its own, leaving the screenshot
    // unchanged.
    if (!runTool(QStringLiteral("convert"),
                 {imagePath, QStringLiteral("-resize"), QStringLiteral("300%"),
                  QStringLiteral("-colorspace"), QStringLiteral("Gray"), large},
                 20000)
             .ok())
        return {};
    // The "-" sends the text to stdout, where runTool collects it, and mode 6 treats the picture
    // as one uniform block of text.
    const auto r =
        runTool(QStringLiteral("tesseract"),
                {large, QStringLiteral("-"), QStringLiteral("--psm"), QStringLiteral("6")}, 30000);
    // Removed before the result is looked at, so the copy also goes when tesseract fails.
    QFile::remove(large);
    return r.ok() ? QString::fromUtf8(r.out) : QString();
}

} // namespace korvane::e2e
