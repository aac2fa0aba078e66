#pragma once

#include "support/ChildProcess.h"

#include <QProcess>
#include <QString>

// A session bus of the test's own: a real dbus-daemon, started before anything in the process
// can have asked for the session bus (Qt keeps the first one it finds), and stopped at the end.
class PrivateSessionBus
{
public:
    PrivateSessionBus()
    {
        daemon_.setProgram(QStringLiteral("dbus-daemon"));
        daemon_.setArguments({QStringLiteral("--session"), QStringLiteral("--print-address=1"),
                              QStringLiteral("--nofork")});
        daemon_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        korvane::test::endWithTest(daemon_);
        daemon_.start();
        if (!daemon_.waitForStarted(10000)) {
            failure = QStringLiteral("dbus-daemon did not start: ") + daemon_.errorString();
            return;
        }
        while (!daemon_.canReadLine() && daemon_.waitForReadyRead(10000)) {
        }
        address = QString::fromLocal8Bit(daemon_.readLine()).trimmed();
        if (address.isEmpty())
            failure = QStringLiteral("dbus-daemon gave no address");
        else
            qputenv("DBUS_SESSION_BUS_ADDRESS", address.toLocal8Bit());
    }
    ~PrivateSessionBus()
    {
        if (daemon_.state() == QProcess::NotRunning)
            return;
        daemon_.terminate();
        if (!daemon_.waitForFinished(5000))
            daemon_.kill();
        daemon_.waitForFinished(5000);
    }
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    QString address;
    QString failure;

private:
    QProcess daemon_;
};
