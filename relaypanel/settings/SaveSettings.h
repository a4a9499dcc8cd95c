// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

class frmMonitor;

// Writes all 38 settings from the window and the serial port, in one atomic
// replacement of the settings file. False (with a reason) when it failed;
// the file then holds what it held before.
bool SaveSettings(frmMonitor &monitor, QString *error = nullptr);
