// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

struct PanelState;
class SettingsStore;

// Writes all 38 settings of [StartUp] and the panel's own in [Safety] from the panel's state, in one atomic
// replacement of the settings file. False (with a reason) when it failed; the file then holds what it held
// before.
bool SaveSettings(const PanelState &state, SettingsStore &store, QString *error = nullptr);
