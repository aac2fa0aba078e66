#pragma once

#include <QList>
#include <QString>
#include <cstdint>
#include <stdexcept>
#include <utility>

// A key's text as a 32-bit number: leading spaces, then a signed decimal or a "$", "x" or "0x"
// hexadecimal of at most eight significant digits, and nothing after. Anything else gives
// the default.
std::int32_t readIntegerText(const QString& text, std::int32_t defaultValue);

class EIniFileException : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// A settings file in the user's configuration folder. Section and key names match without
// regard to case. Every read and write goes to the file; a write replaces the file whole
// (written beside it, then renamed) and keeps every other line exactly as it was.
//
// The file is not trusted. One larger than kMaxFileSize reads as empty and the next write
// starts it afresh. A symbolic link is followed only to a regular file of the user's own
// inside the file's folder or a folder below it (never to a system file, even as root); any
// other link reads as no file and is never written through, and nothing is made beside it. Writers
// of the same file take turns on a lock on its folder, so that no write is lost between another's
// read and rename.
class TIniFile
{
public:
    explicit TIniFile(const QString& fileName);
    // A file at a path of the caller's choosing (tests).
    static TIniFile at(const QString& path);

    const QString& path() const { return path_; }

    QString ReadString(const QString& section, const QString& key, const QString& def) const;
    std::int32_t ReadInteger(const QString& section, const QString& key, std::int32_t def) const;
    bool ReadBool(const QString& section, const QString& key, bool def) const;

    static constexpr qint64 kMaxFileSize = qint64{1024} * 1024;

    // Throw EIniFileException "Unable to write to <file name>" when the file cannot be written.
    void WriteString(const QString& section, const QString& key, const QString& value);
    // Several keys of one section in one replacement of the file: all of them, or none when
    // the file cannot be written.
    void WriteStrings(const QString& section, const QList<std::pair<QString, QString>>& values);
    void WriteInteger(const QString& section, const QString& key, std::int32_t value);
    void WriteBool(const QString& section, const QString& key, bool value);
    // The written forms of WriteInteger and WriteBool, for WriteStrings.
    static QString integerText(std::int32_t value);
    static QString boolText(bool value);

    // Removes the temporary files of writes that were killed halfway, left beside the file
    // before this process started. Nothing else is touched.
    void RemoveStrayFiles() const;

    // The name a write gives its temporary file in the file's folder: ".<name>.writing-"
    // followed by six letters or digits.
    static bool isTemporaryName(const QString& fileName, const QString& settingsName);

private:
    TIniFile(const QString& path, const QString& fileName);
    QString path_;
    QString fileName_;
};
