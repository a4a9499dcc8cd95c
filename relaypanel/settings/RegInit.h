// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

struct PanelState;
class SettingsStore;

// Gives every missing or empty setting its first-run value: port 1 at
// 19200,n,8,1, the labels and the window position the panel has now, every
// flag False, the transmit interlock on. Present values are left exactly as they are. False (with a
// reason) when the values could not be stored.
bool RegInit(const PanelState &state, SettingsStore &store, QString *error = nullptr);
