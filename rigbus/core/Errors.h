// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Names of the errors the Rigbus server returns (the bus adds its own org.freedesktop.DBus.Error.*).
namespace RigbusErrors {
inline constexpr char Overflow[] = "org.rigbus.Error.Overflow";
inline constexpr char NotHeld[] = "org.rigbus.Error.NotHeld";
inline constexpr char NoConnection[] = "org.rigbus.Error.NoConnection";
// Raised by the client library for a proxy whose reference was already released.
inline constexpr char Released[] = "org.rigbus.Error.Released";
} // namespace RigbusErrors
