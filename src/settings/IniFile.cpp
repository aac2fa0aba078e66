#include "settings/IniFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

// Names and values are UTF-8 bytes throughout; nothing needs converting.
#define SI_NO_CONVERSION
#include <SimpleIni.h>

namespace {
// Reads at most this much of a value, as the platform's own service does.
constexpr qsizetype kMaxValue = 2047;

int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

std::optional<std::int32_t> parseHex(const QString& s, qsizetype i)
{
    const qsizetype start = i;
    std::uint64_t v = 0;
    int significant = 0;
    for (; i < s.size(); ++i) {
        const int d = hexDigit(s[i]);
        if (d < 0)
            return std::nullopt;
        if (v != 0 || d != 0)
            ++significant;
        if (significant > 8)
            return std::nullopt;
        v = v * 16 + std::uint64_t(d);
    }
    if (i == start)
        return std::nullopt;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
}

std::optional<std::int32_t> parseDecimal(const QString& s, qsizetype i)
{
    bool negative = false;
    if (i < s.size() && (s[i] == QLatin1Char('+') || s[i] == QLatin1Char('-'))) {
        negative = s[i] == QLatin1Char('-');
        ++i;
    }
    const qsizetype start = i;
    std::int64_t v = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < QLatin1Char('0') || s[i] > QLatin1Char('9'))
            return std::nullopt;
        v = v * 10 + (s[i].unicode() - '0');
        if (v > std::int64_t(1) << 31)
            return std::nullopt;
    }
    if (i == start)
        return std::nullopt;
    if (negative)
        v = -v;
    if (v < INT32_MIN || v > INT32_MAX)
        return std::nullopt;
    return static_cast<std::int32_t>(v);
}

class Descriptor
{
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
    Descriptor& operator=(Descriptor&&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset(int fd = -1)
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_ = -1;
};

// When this process started. A temporary file older than that, found while no write holds the
// lock, was left by a write that was killed.
const timespec kStarted = [] {
    timespec t{};
    ::clock_gettime(CLOCK_REALTIME, &t);
    return t;
}();

QByteArray folderOf(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return slash >= 0 ? path.left(slash + 1) : QByteArray();
}

QByteArray nameOf(const QByteArray& path)
{
    return path.mid(path.lastIndexOf('/') + 1);
}

// Where the settings file's text lies: a name in a folder held open, so that no link or
// renamed folder on the way can move a read or a write anywhere else once it is found.
struct Target
{
    Descriptor folder;
    QByteArray name; // never a link
};

// The settings file at `path`, or the file a symbolic link there leads to when that is a
// regular file of the user's own inside the settings file's folder (or a folder below it, each
// reached without a link). A link anywhere else, a system file among them, leads nowhere:
// no folder. The file itself need not exist yet.
Target findTarget(const QByteArray& path)
{
    const QByteArray home = folderOf(path);
    Target target;
    target.name = nameOf(path);
    target.folder.reset(::open(home.isEmpty() ? "." : home.constData(),
                               O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC));
    struct stat st = {};
    if (!target.folder || target.name.isEmpty())
        return {};
    if (::fstatat(target.folder.get(), target.name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? std::move(target) : Target{};
    if (S_ISREG(st.st_mode))
        return target;
    if (!S_ISLNK(st.st_mode))
        return {};
    char* real = ::realpath(path.constData(), nullptr);
    char* realHome = ::realpath(home.isEmpty() ? "." : home.constData(), nullptr);
    const QByteArray resolved = real ? QByteArray(real) : QByteArray();
    const QByteArray inside = realHome ? QByteArray(realHome) + '/' : QByteArray();
    std::free(real);
    std::free(realHome);
    if (inside.isEmpty() || inside == "//" || !resolved.startsWith(inside))
        return {};
    // Down from the folder itself, one name at a time, none of them a link.
    QList<QByteArray> steps = resolved.mid(inside.size()).split('/');
    target.name = steps.takeLast();
    for (const QByteArray& step : steps) {
        const int next = ::openat(target.folder.get(), step.constData(),
                                  O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
        target.folder.reset(next);
        if (!target.folder)
            return {};
    }
    if (target.name.isEmpty() ||
        ::fstatat(target.folder.get(), target.name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
        return {};
    return target;
}

// The file's text, or nothing for a file that is missing, not a regular file or larger than
// the limit.
QByteArray readAll(const Target& target)
{
    if (!target.folder)
        return {};
    Descriptor fd(::openat(target.folder.get(), target.name.constData(),
                           O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st = {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_size > TIniFile::kMaxFileSize)
        return {};
    // The size is only a hint: the file may grow while it is read.
    QByteArray data(qsizetype(st.st_size) + 1, Qt::Uninitialized);
    qsizetype got = 0;
    for (;;) {
        if (got == data.size()) {
            if (got > TIniFile::kMaxFileSize)
                return {};
            data.resize(std::min<qsizetype>(got * 2, TIniFile::kMaxFileSize + 1));
        }
        const ssize_t n = ::read(fd.get(), data.data() + got, size_t(data.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return {};
        if (n == 0)
            break;
        got += n;
    }
    data.truncate(got);
    return data;
}

QByteArray temporaryPrefix(const QByteArray& name)
{
    return '.' + name + ".writing-";
}

// A new file beside the target under a name no other writer has; its name in temporary.
Descriptor createTemporary(const Target& target, mode_t mode, QByteArray& temporary)
{
    static constexpr char kLetters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 64; ++attempt) {
        temporary = temporaryPrefix(target.name);
        for (int i = 0; i < 6; ++i)
            temporary += kLetters[QRandomGenerator::global()->bounded(int(sizeof kLetters - 1))];
        Descriptor fd(::openat(target.folder.get(), temporary.constData(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                               mode));
        if (fd || errno != EEXIST)
            return fd;
    }
    return Descriptor();
}

// The file's new text written beside it and renamed over it: a kill or a full disk leaves the
// old file or the new one, whole. The new file keeps the old one's permissions and owner.
bool replaceFile(const Target& target, const QByteArray& text)
{
    const int folder = target.folder.get();
    const char* name = target.name.constData();
    struct stat old = {};
    const bool existed = ::fstatat(folder, name, &old, AT_SYMLINK_NOFOLLOW) == 0;
    if (existed && (!S_ISREG(old.st_mode) || ::faccessat(folder, name, W_OK, AT_EACCESS) != 0))
        return false;
    QByteArray temporary;
    Descriptor fd = createTemporary(target, existed ? 0600 : 0666, temporary);
    if (!fd)
        return false;
    bool ok = true;
    struct stat home = {};
    if (existed) {
        if (::geteuid() == 0 && ::fchown(fd.get(), old.st_uid, old.st_gid) != 0) {
            // Stays root's; the file is still written.
        }
        ok = ::fchmod(fd.get(), old.st_mode & 0777) == 0;
    } else if (::geteuid() == 0 && ::fstat(folder, &home) == 0 && home.st_uid != 0 &&
               ::fchown(fd.get(), home.st_uid, home.st_gid) != 0) {
        // Root writing a user's settings (sudo -E) leaves a file the user can write again;
        // failing that it stays root's.
    }
    for (qsizetype done = 0; ok && done < text.size();) {
        const ssize_t n = ::write(fd.get(), text.constData() + done, size_t(text.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        done += ok ? n : 0;
    }
    // On a full disk the data may fail only here; without the check an empty file would
    // replace the old one.
    ok = ok && ::fsync(fd.get()) == 0;
    ok = ::close(fd.release()) == 0 && ok;
    ok = ok && ::renameat(folder, temporary.constData(), folder, name) == 0;
    if (!ok)
        ::unlinkat(folder, temporary.constData(), 0);
    return ok;
}

// Writers of one settings file take turns: each reads, changes and replaces the file while
// holding a lock on the folder that holds it, so that none replaces the file with a text read
// before another's write. A lock on the folder leaves no lock file behind and cannot be turned
// into a link. Where the folder cannot be locked (a network file system), the write goes
// ahead alone.
class WriteLock
{
public:
    enum class State
    {
        Held,
        Unavailable,
        Busy
    };

    WriteLock(const QByteArray& path, std::chrono::milliseconds patience)
    {
        const QByteArray folder = folderOf(path);
        fd_.reset(::open(folder.isEmpty() ? "." : folder.constData(),
                         O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC));
        if (!fd_) {
            state_ = State::Unavailable;
            return;
        }
        const auto until = std::chrono::steady_clock::now() + patience;
        while (::flock(fd_.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK && errno != EINTR) {
                state_ = State::Unavailable;
                return;
            }
            if (std::chrono::steady_clock::now() >= until) {
                state_ = State::Busy;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        state_ = State::Held;
    }
    // Closing the descriptor releases the lock.

    State state() const { return state_; }

private:
    Descriptor fd_;
    State state_ = State::Unavailable;
};

// A writer holds the lock for a few milliseconds; one that holds it longer is stuck.
constexpr std::chrono::seconds kLockPatience(5);

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

QByteArrayView trimmed(QByteArrayView v)
{
    while (!v.isEmpty() && isSpace(v.front()))
        v = v.sliced(1);
    while (!v.isEmpty() && isSpace(v.back()))
        v.chop(1);
    return v;
}

bool sameName(QByteArrayView a, QByteArrayView b)
{
    return trimmed(a).compare(b, Qt::CaseInsensitive) == 0;
}

// Where the text begins: after a UTF-8 byte order mark, as the parser skips it.
qsizetype bodyStart(QByteArrayView data)
{
    return data.startsWith("\xEF\xBB\xBF") ? 3 : 0;
}

struct Line
{
    qsizetype start; // of its text
    qsizetype end;   // of its text, where its line break begins
    qsizetype next;  // where the next line begins

    QByteArrayView in(QByteArrayView data) const { return data.sliced(start, end - start); }
};

// Lines end at "\r\n", "\r" or "\n", as the parser reads them.
QList<Line> splitLines(QByteArrayView text, qsizetype from)
{
    QList<Line> lines;
    qsizetype i = from;
    while (i < text.size()) {
        qsizetype e = i;
        while (e < text.size() && text[e] != '\n' && text[e] != '\r')
            ++e;
        qsizetype n = e;
        if (n < text.size())
            n += (text[n] == '\r' && n + 1 < text.size() && text[n + 1] == '\n') ? 2 : 1;
        lines.append({i, e, n});
        i = n;
    }
    return lines;
}

bool opensSection(QByteArrayView line)
{
    return trimmed(line).startsWith('[');
}

// The section a well-formed header line opens.
std::optional<QByteArrayView> sectionOf(QByteArrayView line)
{
    const QByteArrayView t = trimmed(line);
    const qsizetype close = t.indexOf(']');
    if (!t.startsWith('[') || close < 0)
        return std::nullopt;
    return t.sliced(1, close - 1);
}

// The file as the parser is given it, so that reader and writer agree on every line even in a
// damaged file: a NUL byte is a space, and a "[" line without its "]" is blank (the parser
// would read the lines after it as part of a section name).
QByteArray parsable(QByteArray data)
{
    data.replace('\0', ' ');
    for (const Line& l : splitLines(data, bodyStart(data))) {
        const QByteArrayView line = l.in(data);
        if (opensSection(line) && !sectionOf(line))
            std::fill(data.begin() + l.start, data.begin() + l.end, ' ');
    }
    return data;
}

// The new file: the key's line replaced, or added to its section, or a new section at the end.
// entry as a new line at insertAt, the end of its section's last line.
QByteArray withLineAt(const QByteArray& old, const QByteArray& text, qsizetype body,
                      qsizetype insertAt, const QByteArray& entry, const QByteArray& eol)
{
    // A last line without a break gets one before the new line.
    const bool broken =
        insertAt > body && (text[insertAt - 1] == '\n' || text[insertAt - 1] == '\r');
    return old.left(insertAt) + (broken ? QByteArray() : eol) + entry + eol + old.mid(insertAt);
}

// entry in a new section of its own after everything else, a blank line before it.
QByteArray withSectionAtEnd(const QByteArray& old, const QByteArray& text, qsizetype body,
                            const QList<Line>& lines, QByteArrayView section,
                            const QByteArray& entry, const QByteArray& eol)
{
    QByteArray out = old;
    if (out.size() > body && !out.endsWith('\n') && !out.endsWith('\r'))
        out += eol;
    if (!lines.isEmpty() && !trimmed(lines.last().in(text)).isEmpty())
        out += eol;
    return out + '[' + section.toByteArray() + ']' + eol + entry + eol;
}

// Every other byte stays as it was.
QByteArray withValue(const QByteArray& old, QByteArrayView section, QByteArrayView key,
                     QByteArrayView value)
{
    const QByteArray text = parsable(old);
    const qsizetype body = bodyStart(text);
    const QList<Line> lines = splitLines(text, body);
    const qsizetype firstBreak = text.indexOf('\n');
    const QByteArray eol =
        (firstBreak > 0 && text[firstBreak - 1] == '\r') ? QByteArray("\r\n") : QByteArray("\n");
    const QByteArray entry = key.toByteArray() + '=' + value.toByteArray();

    bool inSection = false;
    qsizetype insertAt = -1; // after the section's last line that is not blank
    for (const Line& l : lines) {
        const QByteArrayView line = l.in(text);
        if (const auto name = sectionOf(line)) {
            if (inSection)
                break;
            inSection = sameName(*name, section);
            if (inSection)
                insertAt = l.next;
            continue;
        }
        const QByteArrayView t = trimmed(line);
        if (!inSection || t.isEmpty())
            continue;
        insertAt = l.next;
        if (t.startsWith(';') || t.startsWith('#'))
            continue;
        const qsizetype eq = t.indexOf('=');
        if (eq > 0 && sameName(t.first(eq), key)) {
            // The first of the key's lines is the one that counts.
            const qsizetype keyAt = l.start + (t.data() - line.data());
            return old.left(keyAt) + trimmed(t.first(eq)).toByteArray() + '=' +
                   value.toByteArray() + old.mid(l.end);
        }
    }
    if (insertAt >= 0)
        return withLineAt(old, text, body, insertAt, entry, eol);
    return withSectionAtEnd(old, text, body, lines, section, entry, eol);
}
} // namespace

std::int32_t readIntegerText(const QString& original, std::int32_t defaultValue)
{
    QString s = original;
    if (s.size() > 2 && (s.startsWith(QLatin1String("0x")) || s.startsWith(QLatin1String("0X"))))
        s = QLatin1Char('$') + s.mid(2);
    qsizetype i = 0;
    while (i < s.size() && s[i] == QLatin1Char(' '))
        ++i;
    std::optional<std::int32_t> v;
    if (i < s.size() &&
        (s[i] == QLatin1Char('$') || s[i] == QLatin1Char('x') || s[i] == QLatin1Char('X')))
        v = parseHex(s, i + 1);
    else if (i + 1 < s.size() && s[i] == QLatin1Char('0') &&
             (s[i + 1] == QLatin1Char('x') || s[i + 1] == QLatin1Char('X')))
        v = parseHex(s, i + 2);
    else
        v = parseDecimal(s, i);
    return v.value_or(defaultValue);
}

TIniFile::TIniFile(const QString& fileName)
    : TIniFile(QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
                   .filePath(fileName),
               fileName)
{
}

TIniFile::TIniFile(const QString& path, const QString& fileName) : path_(path), fileName_(fileName)
{
}

TIniFile TIniFile::at(const QString& path)
{
    return TIniFile(path, QFileInfo(path).fileName());
}

QString TIniFile::ReadString(const QString& section, const QString& key, const QString& def) const
{
    const QByteArray data = parsable(readAll(findTarget(QFile::encodeName(path_))));
    if (data.isEmpty())
        return def;
    // Case-blind names; of keys given twice, the first counts.
    CSimpleIniA ini(true, true, false);
    if (ini.LoadData(data.constData(), size_t(data.size())) < 0)
        return def;
    const char* value = ini.GetValue(section.toUtf8().constData(), key.toUtf8().constData());
    if (!value)
        return def;
    return QString::fromUtf8(value).left(kMaxValue);
}

std::int32_t TIniFile::ReadInteger(const QString& section, const QString& key,
                                   std::int32_t def) const
{
    return readIntegerText(ReadString(section, key, QString()), def);
}

bool TIniFile::ReadBool(const QString& section, const QString& key, bool def) const
{
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

void TIniFile::WriteString(const QString& section, const QString& key, const QString& value)
{
    WriteStrings(section, {{key, value}});
}

void TIniFile::WriteStrings(const QString& section,
                            const QList<std::pair<QString, QString>>& values)
{
    const auto unable = [this] {
        throw EIniFileException(QCoreApplication::translate("TIniFile", "Unable to write to %1")
                                    .arg(fileName_)
                                    .toStdString());
    };
    if (!QDir().mkpath(QFileInfo(path_).absolutePath()))
        unable();
    const QByteArray path = QFile::encodeName(path_);
    const WriteLock lock(path, kLockPatience);
    if (lock.state() == WriteLock::State::Busy)
        unable();
    const Target target = findTarget(path);
    if (!target.folder)
        unable();
    QByteArray next = readAll(target);
    const QByteArray sectionName = section.toUtf8();
    for (const auto& [key, value] : values)
        next = withValue(next, sectionName, key.toUtf8(), value.toUtf8());
    if (!replaceFile(target, next))
        unable();
}

QString TIniFile::integerText(std::int32_t value)
{
    return QString::number(value);
}

QString TIniFile::boolText(bool value)
{
    return value ? QStringLiteral("1") : QStringLiteral("0");
}

void TIniFile::WriteInteger(const QString& section, const QString& key, std::int32_t value)
{
    WriteString(section, key, integerText(value));
}

void TIniFile::WriteBool(const QString& section, const QString& key, bool value)
{
    WriteString(section, key, boolText(value));
}

bool TIniFile::isTemporaryName(const QString& fileName, const QString& settingsName)
{
    const QString prefix = QLatin1Char('.') + settingsName + QLatin1String(".writing-");
    if (fileName.size() != prefix.size() + 6 || !fileName.startsWith(prefix))
        return false;
    return std::all_of(fileName.begin() + prefix.size(), fileName.end(),
                       [](QChar c) { return c.unicode() < 128 && std::isalnum(c.unicode()); });
}

void TIniFile::RemoveStrayFiles() const
{
    const QByteArray path = QFile::encodeName(path_);
    // While the lock is held no write is halfway; when another holds it, the next start
    // tidies up.
    const WriteLock lock(path, std::chrono::milliseconds(0));
    if (lock.state() == WriteLock::State::Busy)
        return;
    Target target = findTarget(path);
    if (!target.folder) {
        // A link that is not followed: its own folder's strays.
        const QByteArray home = folderOf(path);
        target.folder.reset(::open(home.isEmpty() ? "." : home.constData(),
                                   O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC));
        target.name = nameOf(path);
        if (!target.folder)
            return;
    }
    const QString settingsName = QFile::decodeName(target.name);
    DIR* listing = ::fdopendir(::fcntl(target.folder.get(), F_DUPFD_CLOEXEC, 0));
    if (listing == nullptr)
        return;
    while (const dirent* entry = ::readdir(listing)) {
        if (!isTemporaryName(QFile::decodeName(entry->d_name), settingsName))
            continue;
        struct stat st = {};
        if (::fstatat(target.folder.get(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
            continue;
        const bool older =
            st.st_mtim.tv_sec < kStarted.tv_sec ||
            (st.st_mtim.tv_sec == kStarted.tv_sec && st.st_mtim.tv_nsec < kStarted.tv_nsec);
        if (older)
            ::unlinkat(target.folder.get(), entry->d_name, 0);
    }
    ::closedir(listing);
}
