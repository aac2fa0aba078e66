#pragma once

#include <QString>
#include <cstdint>
#include <stdexcept>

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

    // Throw EIniFileException "Unable to write to <file name>" when the file cannot be written.
    void WriteString(const QString& section, const QString& key, const QString& value);
    void WriteInteger(const QString& section, const QString& key, std::int32_t value);
    void WriteBool(const QString& section, const QString& key, bool value);

private:
    TIniFile(const QString& path, const QString& fileName);
    QString path_;
    QString fileName_;
};
