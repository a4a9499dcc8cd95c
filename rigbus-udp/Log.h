// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QLoggingCategory>

// Info and above by default: a service says when Rigbus comes and goes and what it dropped.
Q_DECLARE_LOGGING_CATEGORY(lcUdp)
