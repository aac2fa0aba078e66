#include "shell/Handover.h"

#include "shell/Mpris.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QUrl>

namespace {
// A window that runs answers at once; one that does not within this is taken for hung.
constexpr int kAnswerWithinMs = 3000;

QString rootProperty(const QDBusConnection& bus, const QString& name)
{
    QDBusMessage get = QDBusMessage::createMethodCall(
        Mpris::Service, Mpris::ObjectPath, QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Get"));
    get << Mpris::RootInterface << name;
    const QDBusReply<QDBusVariant> reply = bus.call(get, QDBus::Block, kAnswerWithinMs);
    return reply.isValid() ? reply.value().variant().toString() : QString();
}
} // namespace

Handover handToRunningWindow(const QString& file, QString* message, QDBusConnection bus)
{
    if (!bus.isConnected() || !bus.interface())
        return Handover::Alone;
    if (!bus.interface()->isServiceRegistered(Mpris::Service).value())
        return Handover::Alone;
    // The name is ours by convention only: whoever holds it must say it is Korvane.
    if (rootProperty(bus, QStringLiteral("Identity")) != Mpris::IdentityName ||
        rootProperty(bus, QStringLiteral("DesktopEntry")) != Mpris::DesktopEntryName)
        return Handover::Alone;

    QDBusMessage request;
    if (file.isEmpty()) {
        request = QDBusMessage::createMethodCall(Mpris::Service, Mpris::ObjectPath,
                                                 Mpris::RootInterface, QStringLiteral("Raise"));
    } else {
        request = QDBusMessage::createMethodCall(Mpris::Service, Mpris::ObjectPath,
                                                 Mpris::PlayerInterface, QStringLiteral("OpenUri"));
        request << QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded);
    }
    const QDBusMessage reply = bus.call(request, QDBus::Block, kAnswerWithinMs);
    if (reply.type() == QDBusMessage::ReplyMessage)
        return Handover::Taken;
    const QString error = reply.errorName();
    if (error == QLatin1String("org.freedesktop.DBus.Error.NoReply") ||
        error == QLatin1String("org.freedesktop.DBus.Error.Timeout") ||
        error == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
        error == QLatin1String("org.freedesktop.DBus.Error.Disconnected"))
        return Handover::Alone;
    if (message)
        *message = reply.errorMessage();
    return Handover::Refused;
}
