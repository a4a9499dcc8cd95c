// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The names under which Rigbus appears on the bus.
namespace RigbusNames {
inline constexpr char Service[] = "org.rigbus.Rigbus";
inline constexpr char ClassPath[] = "/RbConnector"; // connectors are /RbConnector/<n>
inline constexpr char ManRoot[] = "/RbMan";         // rig-state objects are /RbMan/<k>
inline constexpr char ClassInterface[] = "org.rigbus.RbConnector";
inline constexpr char ConnectorInterface[] = "org.rigbus._RbConnector";
inline constexpr char ManInterface[] = "org.rigbus._RbMan";
inline constexpr char EventInterface[] = "org.rigbus.__RbMan";
// The record written whole, and the rig's own mode and passband: beside _RbMan, for this
// system's own programs.
inline constexpr char RecordInterface[] = "org.rigbus.RbManRecord";
} // namespace RigbusNames

// Names of the errors the Rigbus server returns (the bus adds its own org.freedesktop.DBus.Error.*).
namespace RigbusErrors {
inline constexpr char Overflow[] = "org.rigbus.Error.Overflow";
inline constexpr char NotHeld[] = "org.rigbus.Error.NotHeld";
inline constexpr char NoConnection[] = "org.rigbus.Error.NoConnection";
// Raised by the client library for a proxy whose reference was already released.
inline constexpr char Released[] = "org.rigbus.Error.Released";
} // namespace RigbusErrors
