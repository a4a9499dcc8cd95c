// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDBusConnection>
#include <QString>

// Names and the bus connection shared by every Rigbus client.
namespace Rigbus {

// The one place a client finds its bus: the session bus (DBUS_SESSION_BUS_ADDRESS) unless
// setBus() chose another connection. Tests point DBUS_SESSION_BUS_ADDRESS at a private daemon
// before the first call.
QDBusConnection bus();
void setBus(const QDBusConnection &connection);

inline QString serviceName() { return QStringLiteral("org.rigbus.Rigbus"); }
inline QString classObjectPath() { return QStringLiteral("/RbConnector"); }
inline QString classInterface() { return QStringLiteral("org.rigbus.RbConnector"); }
inline QString connectorInterface() { return QStringLiteral("org.rigbus._RbConnector"); }
inline QString manInterface() { return QStringLiteral("org.rigbus._RbMan"); }
inline QString eventInterface() { return QStringLiteral("org.rigbus.__RbMan"); }

// Errors the server itself returns; the bus adds its own org.freedesktop.DBus.Error.* names.
inline QString errorOverflow() { return QStringLiteral("org.rigbus.Error.Overflow"); }
inline QString errorNotHeld() { return QStringLiteral("org.rigbus.Error.NotHeld"); }
inline QString errorNoConnection() { return QStringLiteral("org.rigbus.Error.NoConnection"); }
inline QString errorInvalidSink() { return QStringLiteral("org.rigbus.Error.InvalidSink"); }
// Raised by the client library only.
inline QString errorReleased() { return QStringLiteral("org.rigbus.Error.Released"); }

} // namespace Rigbus
