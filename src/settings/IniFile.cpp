#include "settings/IniFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

// Names and values are UTF-8 bytes throughout; nothing needs converting.
#define SI_NO_CONVERSION
#include <SimpleIni.h>
#include <optional>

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

QByteArray readAll(const QString& path)
{
    QFile f(path);
    if (!QFileInfo(path).isFile() || !f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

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
    if (insertAt >= 0) {
        // A last line without a break gets one before the new line.
        const bool broken =
            insertAt > body && (text[insertAt - 1] == '\n' || text[insertAt - 1] == '\r');
        return old.left(insertAt) + (broken ? QByteArray() : eol) + entry + eol + old.mid(insertAt);
    }
    QByteArray out = old;
    if (out.size() > body && !out.endsWith('\n') && !out.endsWith('\r'))
        out += eol;
    if (!lines.isEmpty() && !trimmed(lines.last().in(text)).isEmpty())
        out += eol;
    return out + '[' + section.toByteArray() + ']' + eol + entry + eol;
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
    const QByteArray data = parsable(readAll(path_));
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
    const QByteArray next =
        withValue(readAll(path_), section.toUtf8(), key.toUtf8(), value.toUtf8());
    const QFileInfo info(path_);
    QSaveFile out(path_);
    // Written beside the old file and renamed over it: a crash leaves one or the other whole.
    // The flush is checked on its own: on a full disk commit() would still rename an empty
    // file over the old one.
    bool ok = QDir().mkpath(info.absolutePath()) && !(info.exists() && !info.isFile()) &&
              (!info.exists() || info.isWritable()) && out.open(QIODevice::WriteOnly) &&
              out.write(next) == next.size() && out.flush() && out.error() == QFileDevice::NoError;
    if (ok)
        ok = out.commit();
    else if (out.isOpen())
        out.cancelWriting();
    if (!ok)
        throw EIniFileException(("Unable to write to " + fileName_).toStdString());
}

void TIniFile::WriteInteger(const QString& section, const QString& key, std::int32_t value)
{
    WriteString(section, key, QString::number(value));
}

void TIniFile::WriteBool(const QString& section, const QString& key, bool value)
{
    WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}
