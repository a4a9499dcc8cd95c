// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QLoggingCategory>

// Info and above by default: when Rigbus comes and goes and when a client is cut off. --verbose
// adds a line per request that changes the rig.
Q_DECLARE_LOGGING_CATEGORY(lcRigctld)
