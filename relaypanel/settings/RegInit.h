// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

class frmMonitor;

// Gives every missing or empty setting its first-run value: port 1 at
// 19200,n,8,1, the relay buttons' present captions, the window's present
// position, every flag False. Present values are left exactly as they are.
// False (with a reason) when the values could not be stored.
bool RegInit(frmMonitor &monitor, QString *error = nullptr);
