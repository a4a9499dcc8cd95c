// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QLoggingCategory>

// Info and above reach the log by default (a service should say when the rig comes and goes);
// --verbose adds the debug lines.
Q_DECLARE_LOGGING_CATEGORY(lcRig)
Q_DECLARE_LOGGING_CATEGORY(lcBus)
