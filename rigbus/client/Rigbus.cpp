// SPDX-License-Identifier: GPL-3.0-or-later
#include "Rigbus.h"

#include <QDBusMessage>
#include <optional>

namespace {
// Empty until setBus() is called, and built on first use, so it depends on no start-up order.
std::optional<QDBusConnection> &chosenBus()
{
    static std::optional<QDBusConnection> connection;
    return connection;
}
} // namespace

QDBusConnection Rigbus::bus()
{
    if (chosenBus())
        return *chosenBus();
    return QDBusConnection::sessionBus();
}

void Rigbus::setBus(const QDBusConnection &connection)
{
    chosenBus() = connection;
}

void Rigbus::flush(int timeoutMs)
{
    // The bus takes one connection's messages in order, so Ping is answered after those sent
    // earlier were received. The answer is dropped: a timeout goes unreported.
    bus().call(QDBusMessage::createMethodCall(
                   QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                   QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping")),
               QDBus::Block, timeoutMs);
}
