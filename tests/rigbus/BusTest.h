// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "PrivateBus.h"
#include "Rigbus.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>

// What the bus tests share: the class object's view of the server, read over the bus.
namespace BusTest {

inline QVariant classProperty(const QString &name)
{
    QDBusMessage get = QDBusMessage::createMethodCall(Rigbus::serviceName(), Rigbus::classObjectPath(),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << Rigbus::classInterface() << name;
    const QDBusReply<QDBusVariant> reply = Rigbus::bus().call(get);
    return reply.isValid() ? reply.value().variant() : QVariant();
}

inline int connectorCount()
{
    return classProperty(QStringLiteral("ConnectorCount")).toInt();
}

inline QString sharedMan()
{
    return classProperty(QStringLiteral("SharedMan")).value<QDBusObjectPath>().path();
}

// The unique name of the running server, or empty when none runs.
inline QString serverOwner()
{
    return Rigbus::bus().interface()->serviceOwner(Rigbus::serviceName()).value();
}

inline uint serverPid()
{
    return Rigbus::bus().interface()->servicePid(Rigbus::serviceName()).value();
}

inline QDBusMessage call(const QString &path, const QString &interface, const QString &member,
                         const QVariantList &args = {})
{
    QDBusMessage message = QDBusMessage::createMethodCall(Rigbus::serviceName(), path, interface, member);
    message.setArguments(args);
    return Rigbus::bus().call(message);
}

} // namespace BusTest
