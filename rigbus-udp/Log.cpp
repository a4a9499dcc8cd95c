// SPDX-License-Identifier: GPL-3.0-or-later
#include "Log.h"

// Defines lcUdp, the logging category the sender and bridge share.
Q_LOGGING_CATEGORY(lcUdp, "rigbus.udp", QtInfoMsg)
