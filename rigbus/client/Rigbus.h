// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Names.h"

#include <QDBusConnection>
#include <QString>

// Names and the bus connection shared by every Rigbus client.
namespace Rigbus {

// The one place a client finds its bus: the session bus (DBUS_SESSION_BUS_ADDRESS) unless
// setBus() chose another connection. Tests point DBUS_SESSION_BUS_ADDRESS at a private daemon
// before the first call.
QDBusConnection bus();
void setBus(const QDBusConnection &connection);
// Waits until everything sent on bus() so far has reached the bus: one round trip to the bus
// daemon. A client program calls it last, once its proxies are gone, so that the releases they
// sent without waiting reach the server, and the connection is quiet when the exit tears it down.
// (A connection torn down with messages still under way loses them: LeakSanitizer reports them.)
void flush(int timeoutMs = 2000);

inline QString serviceName()
{
    return QLatin1String(RigbusNames::Service);
}
inline QString classObjectPath()
{
    return QLatin1String(RigbusNames::ClassPath);
}
inline QString classInterface()
{
    return QLatin1String(RigbusNames::ClassInterface);
}
inline QString connectorInterface()
{
    return QLatin1String(RigbusNames::ConnectorInterface);
}
inline QString manInterface()
{
    return QLatin1String(RigbusNames::ManInterface);
}
inline QString eventInterface()
{
    return QLatin1String(RigbusNames::EventInterface);
}
inline QString recordInterface()
{
    return QLatin1String(RigbusNames::RecordInterface);
}

// Errors the server itself returns; the bus adds its own org.freedesktop.DBus.Error.* names.
inline QString errorOverflow()
{
    return QLatin1String(RigbusErrors::Overflow);
}
inline QString errorNotHeld()
{
    return QLatin1String(RigbusErrors::NotHeld);
}
inline QString errorNoConnection()
{
    return QLatin1String(RigbusErrors::NoConnection);
}
// Raised by the client library for a proxy whose reference was released already.
inline QString errorReleased()
{
    return QLatin1String(RigbusErrors::Released);
}

} // namespace Rigbus
