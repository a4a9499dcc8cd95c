// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <LimitedWarnings.h>
#include <QLoggingCategory>

// Info and above by default: a service says when the broker and Rigbus come and go.
Q_DECLARE_LOGGING_CATEGORY(lcMqtt)

// The hops of a value on its way, off unless asked for (QT_LOGGING_RULES=rigbus.mqtt.trace.debug=true):
// one line "trace <hop> <CLOCK_MONOTONIC ns> [detail]" each, for bench/mqtt_latency to line up
// with its own stamps on the same clock. Off, a hop costs the test of one flag.
Q_DECLARE_LOGGING_CATEGORY(lcMqttTrace)
void traceLine(const char *hop, const QString &detail);
inline void traceHop(const char *hop, const QString &detail = QString())
{
    if (Q_UNLIKELY(lcMqttTrace().isDebugEnabled()))
        traceLine(hop, detail);
}
