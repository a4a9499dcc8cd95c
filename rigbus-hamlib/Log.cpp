// SPDX-License-Identifier: GPL-3.0-or-later
#include "Log.h"

// Defines the two logging categories, whose debug output starts disabled.
Q_LOGGING_CATEGORY(lcRig, "rigbus.hamlib.rig", QtInfoMsg)
Q_LOGGING_CATEGORY(lcBus, "rigbus.hamlib.bus", QtInfoMsg)
