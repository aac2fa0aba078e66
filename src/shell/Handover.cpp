#include "shell/Handover.h"

#include "shell/Mpris.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QUrl>

namespace {
// A window that runs answers at once; one that does not within this is taken for hung.
constexpr int kAnswerWithinMs = 3000;

// Whoever holds the name says who it is; one round trip, and none at all when nobody holds it.
bool isKorvane(const QDBusConnection& bus)
{
    QDBusMessage get = QDBusMessage::createMethodCall(
        Mpris::Service, Mpris::ObjectPath, QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("GetAll"));
    get << Mpris::RootInterface;
    get.setAutoStartService(false);
    const QDBusReply<QVariantMap> reply = bus.call(get, QDBus::Block, kAnswerWithinMs);
    if (!reply.isValid())
        return false;
    const QVariantMap root = reply.value();
    return root.value(QStringLiteral("Identity")).toString() == Mpris::IdentityName &&
           root.value(QStringLiteral("DesktopEntry")).toString() == Mpris::DesktopEntryName;
}
} // namespace

Handover handToRunningWindow(const QString& file, QString* message, const QDBusConnection& bus)
{
    if (!bus.isConnected() || !bus.interface())
        return Handover::Alone;
    // The name is ours by convention only: whoever holds it must say it is Korvane.
    if (!isKorvane(bus))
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
