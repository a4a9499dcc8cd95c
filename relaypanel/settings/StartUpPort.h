// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

class SettingsStore;

namespace StartUpPort {

// The device the panel opens at its next start with the settings as they are: COM n from
// [StartUp] Meter-ComPort (1 when the key is missing or empty, as the first start fills it in),
// named by [Ports] COM<n> or else /dev/ttyUSB<n-1>. Empty when the number is no port (not a whole
// number, or below 1). Reads the store and never writes it.
QString device(const SettingsStore &store);

} // namespace StartUpPort
