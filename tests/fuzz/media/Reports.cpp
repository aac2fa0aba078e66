/*
 * Turns the log of a crashed or hung process into a CrashReport: the kind of failure, the frame to
 * blame and whether that frame is the program's own. Both readers cut the report out of the log,
 * walk its frames from the innermost outwards, pass over runtimes and base libraries, and stop at
 * the first frame left. UBSan errors skip the walk, as their first line already names the source
 * file. When nothing in the log matches, the report keeps its defaults.
 */
#include "Reports.h"

#include <QRegularExpression>
#include <algorithm>
#include <vector>

namespace mediafuzz {

namespace {

// Frames in these are passed over: they are where a fault is reported or propagated, not where
// it is made. Qt and GLib are called by both sides, so the frame below them decides.
const QStringList kPassOver = {
    QStringLiteral("libasan"),
    QStringLiteral("libubsan"),
    QStringLiteral("sanitizer_common"),
    QStringLiteral("compiler-rt"),
    QStringLiteral("libc.so"),
    QStringLiteral("libstdc++"),
    QStringLiteral("libgcc_s"),
    QStringLiteral("ld-linux"),
    QStringLiteral("linux-vdso"),
    QStringLiteral("libglib-2.0"),
    QStringLiteral("libgobject-2.0"),
    QStringLiteral("libgthread"),
    QStringLiteral("libQt6Core"),
    QStringLiteral("__interceptor_"),
    QStringLiteral("__asan_"),
    QStringLiteral("__sanitizer"),
    QStringLiteral("crashHandler"),
    QStringLiteral("__restore_rt"),
    QStringLiteral("/sysdeps/"),
    QStringLiteral("../glib/"),
    QStringLiteral("nptl/"),
    QStringLiteral("stdlib/abort.c"),
};

// A case-sensitive match anywhere in the line, so a word counts whether it stands in the function,
// the path or the module name.
bool passedOver(const QString& frame)
{
    for (const QString& word : kPassOver)
        if (frame.contains(word))
            return true;
    return false;
}

// Empty entries are skipped because every string contains the empty string: one of them would
// claim every frame.
bool isOwn(const QString& text, const QStringList& ownCode)
{
    for (const QString& path : ownCode)
        if (!path.isEmpty() && text.contains(path))
            return true;
    return false;
}

} // namespace

CrashReport readCrashReport(const QString& log, const QStringList& ownCode)
{
    CrashReport report;
    // The earliest match in the log wins, whatever the order of the alternatives here.
    static const QRegularExpression start(
        QStringLiteral("(ERROR: AddressSanitizer: [\\w-]+|ERROR: LeakSanitizer|"
                       "[^\\s:]+:\\d+:\\d+: runtime error:|fatal signal \\d+)"));
    const QRegularExpressionMatch found = start.match(log);
    if (!found.hasMatch())
        return report;
    report.found = true;
    // Frames are later searched in this cut text, so one beyond 8000 characters is not seen.
    report.text = log.mid(found.capturedStart()).left(8000);
    const QString head = found.captured(1);
    if (head.contains(QStringLiteral("runtime error"))) {
        report.kind = QStringLiteral("runtime error");
        // UBSan names the source line; only this program's code is built with it.
        report.frame = head.section(QLatin1Char(':'), 0, 0);
        report.inOwnCode = isOwn(report.frame, ownCode);
        return report;
    }
    // "fatal signal 11" becomes "signal 11"; "ERROR: AddressSanitizer: heap-buffer-overflow" loses
    // just its "ERROR: ".
    report.kind = head.startsWith(QStringLiteral("fatal signal"))
                      ? head.mid(6)
                      : head.mid(QStringLiteral("ERROR: ").size());

    // ASan's "#3 0x7f.. in func file:line" / "(module+0x..)"; the crash handler's
    // "module(func+0x..) [0x..]".
    static const QRegularExpression frameLine(
        QStringLiteral("^\\s*(?:#\\d+ 0x[0-9a-f]+ .*|\\S+\\(.*\\)\\s*\\[0x[0-9a-f]+\\])$"),
        QRegularExpression::MultilineOption);
    auto frames = frameLine.globalMatch(report.text);
    // If every frame is passed over, frame stays empty and inOwnCode false, though found is true.
    while (frames.hasNext()) {
        const QString frame = frames.next().captured(0).trimmed();
        if (passedOver(frame))
            continue;
        report.frame = frame;
        report.inOwnCode = isOwn(frame, ownCode);
        break;
    }
    return report;
}

CrashReport readHangReport(const QString& log, const QStringList& ownCode)
{
    CrashReport report;
    // gdb numbers the main thread 1 and lists it last.
    const qsizetype at = log.lastIndexOf(QStringLiteral("\nThread 1 ("));
    if (at < 0)
        return report;
    report.found = true;
    report.kind = QStringLiteral("hang");
    // A blank line ends the thread's block; without one the rest of the log is taken.
    qsizetype end = log.indexOf(QStringLiteral("\n\n"), at + 1);
    report.text = log.mid(at + 1, end < 0 ? -1 : end - at - 1).left(8000);
    std::vector<std::pair<quint64, quint64>> own;
    // Searched in the whole log, as these lines stand apart from the backtrace. They place frames
    // for which gdb prints an address but no source path.
    static const QRegularExpression range(QStringLiteral("^own code: ([0-9a-f]+)-([0-9a-f]+)$"),
                                          QRegularExpression::MultilineOption);
    for (auto ranges = range.globalMatch(log); ranges.hasNext();) {
        const QRegularExpressionMatch m = ranges.next();
        own.emplace_back(m.captured(1).toULongLong(nullptr, 16),
                         m.captured(2).toULongLong(nullptr, 16));
    }
    // gdb leaves the address out of some frames, often the innermost. The capture is then empty
    // and reads as 0, which leaves the decision to the path test.
    static const QRegularExpression frameLine(QStringLiteral("^#\\d+\\s+(?:0x([0-9a-f]+) in )?.*$"),
                                              QRegularExpression::MultilineOption);
    auto frames = frameLine.globalMatch(report.text);
    while (frames.hasNext()) {
        const QRegularExpressionMatch m = frames.next();
        const QString frame = m.captured(0).simplified();
        if (passedOver(frame))
            continue;
        const quint64 address = m.captured(1).toULongLong(nullptr, 16);
        report.frame = frame;
        report.inOwnCode =
            isOwn(frame, ownCode) || std::any_of(own.begin(), own.end(), [&](const auto& r) {
                // The end of a range is exclusive.
                return address >= r.first && address < r.second;
            });
        break;
    }
    return report;
}

} // namespace mediafuzz
