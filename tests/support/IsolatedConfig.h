#pragma once

#include <QDir>
#include <QTemporaryDir>

// Points the user's configuration folder at a fresh folder for as long as it lives, so that no
// test reads or writes the real settings.
class IsolatedConfig
{
public:
    IsolatedConfig()
        : old_(qgetenv("XDG_CONFIG_HOME")), hadOld_(qEnvironmentVariableIsSet("XDG_CONFIG_HOME"))
    {
        qputenv("XDG_CONFIG_HOME", dir_.path().toLocal8Bit());
    }
    ~IsolatedConfig()
    {
        if (hadOld_)
            qputenv("XDG_CONFIG_HOME", old_);
        else
            qunsetenv("XDG_CONFIG_HOME");
    }
    IsolatedConfig(const IsolatedConfig&) = delete;
    IsolatedConfig& operator=(const IsolatedConfig&) = delete;

    QString folder() const { return dir_.path(); }
    QString iniPath() const
    {
        return QDir(dir_.path()).filePath(QStringLiteral("korvane2012.INI"));
    }

private:
    QTemporaryDir dir_;
    QByteArray old_;
    bool hadOld_;
};
