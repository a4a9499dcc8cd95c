// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <LimitedWarnings.h>
#include <QLoggingCategory>

// Info and above by default: a service says when the broker and Rigbus come and go.
Q_DECLARE_LOGGING_CATEGORY(lcMqtt)
