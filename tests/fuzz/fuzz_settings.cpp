// Feeds arbitrary bytes to the settings file reader and writer. Besides crashes, it checks
// that the keys of a write read back as written and that a write touches no other key.

#include "settings/IniFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {
const QString kForm = QStringLiteral("Form");

[[noreturn]] void fail(const char* what)
{
    fprintf(stderr, "settings fuzz: %s\n", what);
    abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static QTemporaryDir* dir = new QTemporaryDir; // lives for the whole run
    const QString path = QDir(dir->path()).filePath(QStringLiteral("korvane2012.INI"));
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            fail("cannot write the input file");
        f.write(reinterpret_cast<const char*>(data), qint64(size));
    }

    // The reading rule on the raw text, and its round trip for the numbers it gives.
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data),
                                           qsizetype(std::min<std::size_t>(size, 64)));
    const std::int32_t parsed = readIntegerText(text, 500);
    if (readIntegerText(QString::number(parsed), 500) != parsed)
        fail("a number does not read back as itself");

    TIniFile ini = TIniFile::at(path);
    const std::int32_t top = ini.ReadInteger(kForm, QStringLiteral("Top"), 400);
    const bool hint = ini.ReadBool(kForm, QStringLiteral("Show Hint"), true);
    const QString other = ini.ReadString(QStringLiteral("Other"), QStringLiteral("Left"), {});

    std::int32_t left = 0;
    std::memcpy(&left, data, std::min<std::size_t>(size, sizeof left));
    const bool onTop = size > 4 && (data[4] & 1);
    ini.WriteStrings(kForm, {{QStringLiteral("Left"), QString::number(left)},
                             {QStringLiteral("Always on Top"), onTop ? "1" : "0"}});
    if (ini.ReadInteger(kForm, QStringLiteral("Left"), left ^ 1) != left ||
        ini.ReadBool(kForm, QStringLiteral("Always on Top"), !onTop) != onTop)
        fail("a written key does not read back");
    if (ini.ReadInteger(kForm, QStringLiteral("Top"), 400) != top ||
        ini.ReadBool(kForm, QStringLiteral("Show Hint"), true) != hint ||
        ini.ReadString(QStringLiteral("Other"), QStringLiteral("Left"), {}) != other)
        fail("a write changed another key");
    return 0;
}
