// SPDX-License-Identifier: GPL-3.0-or-later
#include "Log.h"

#include <chrono>

// Defines the two log categories, both without debug output by default, and writes the trace
// lines, stamped in nanoseconds from the steady clock.
Q_LOGGING_CATEGORY(lcMqtt, "rigbus.mqtt", QtInfoMsg)
Q_LOGGING_CATEGORY(lcMqttTrace, "rigbus.mqtt.trace", QtInfoMsg)

void traceLine(const char *hop, const QString &detail)
{
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count();
    qCDebug(lcMqttTrace).noquote() << "trace" << hop << ns << detail;
}
