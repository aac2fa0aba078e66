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
// A settings file larger than this is not ours; it reads as no file at all.
constexpr qint64 kMaxFileSize = 16 * 1024 * 1024;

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
    if (!QFileInfo(path).isFile() || f.size() > kMaxFileSize || !f.open(QIODevice::ReadOnly))
        return {};
    return f.read(kMaxFileSize);
}

bool sameName(QByteArrayView a, QByteArrayView b)
{
    return QByteArrayView(a.trimmed()).compare(b.trimmed(), Qt::CaseInsensitive) == 0;
}

// The new file: the key's line replaced, or added to its section, or a new section at the end.
QByteArray withValue(const QByteArray& old, const QByteArray& section, const QByteArray& key,
                     const QByteArray& value)
{
    QByteArray bom;
    QByteArray text = old;
    if (text.startsWith("\xEF\xBB\xBF")) {
        bom = text.left(3);
        text.remove(0, 3);
    }
    const QByteArray eol = text.contains("\r\n") ? QByteArray("\r\n") : QByteArray("\n");
    QList<QByteArray> lines = text.split('\n');
    const bool endedWithEol = text.isEmpty() || text.endsWith('\n');
    if (endedWithEol)
        lines.removeLast();
    for (QByteArray& l : lines) {
        if (l.endsWith('\r'))
            l.chop(1);
    }

    const QByteArray entry = key + '=' + value;
    qsizetype sectionAt = -1;
    qsizetype lastInSection = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QByteArray t = lines[i].trimmed();
        if (t.startsWith('[')) {
            if (sectionAt >= 0)
                break;
            const qsizetype close = t.indexOf(']');
            if (close > 0 && sameName(QByteArrayView(t).sliced(1, close - 1), section))
                sectionAt = lastInSection = i;
            continue;
        }
        if (sectionAt < 0 || t.isEmpty())
            continue;
        lastInSection = i;
        if (t.startsWith(';') || t.startsWith('#'))
            continue;
        const qsizetype eq = lines[i].indexOf('=');
        if (eq > 0 && sameName(QByteArrayView(lines[i]).first(eq), key)) {
            // The first of the key's lines is the one that counts.
            lines[i] = lines[i].left(eq).trimmed() + '=' + value;
            return bom + lines.join(eol) + eol;
        }
    }
    if (sectionAt >= 0) {
        lines.insert(lastInSection + 1, entry);
    } else {
        if (!lines.isEmpty() && !lines.last().trimmed().isEmpty())
            lines.append(QByteArray());
        lines.append('[' + section + ']');
        lines.append(entry);
    }
    return bom + lines.join(eol) + eol;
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
    const QByteArray data = readAll(path_);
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
    const bool ok = QDir().mkpath(info.absolutePath()) && !(info.exists() && !info.isFile()) &&
                    (!info.exists() || info.isWritable()) && out.open(QIODevice::WriteOnly) &&
                    out.write(next) == next.size() && out.commit();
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
