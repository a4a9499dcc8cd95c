// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The server's version record.
namespace RigbusVersion {
// These are plain compile-time strings, versions included; being inline constexpr, the constants
// can be included from several source files without clashing at link time.
inline constexpr char ProductName[] = "Rigbus";
inline constexpr char InternalName[] = "Rigbus";
inline constexpr char FileVersion[] = "1.04";
inline constexpr char ProductVersion[] = "1.04";
inline constexpr char FileDescription[] = "EXE Active X";
inline constexpr char Comments[] = "This component allows a link from Tunedesk to Quillo 5.";
inline constexpr char TypeLibraryVersion[] = "38.3";
} // namespace RigbusVersion
