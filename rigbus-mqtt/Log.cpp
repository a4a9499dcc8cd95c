// SPDX-License-Identifier: GPL-3.0-or-later
#include "Log.h"

// Defines the log category and limits warnings to a burst per time window; the rest are counted,
// and the first call after the window ends reports that count before its own text.
Q_LOGGING_CATEGORY(lcMqtt, "rigbus.mqtt", QtInfoMsg)

void WarningLimiter::warn(const QString &text)
{
    if (!m_window.isValid() || m_window.elapsed() >= m_windowMs) {
        if (m_suppressed > 0)
            qCWarning(lcMqtt).noquote()
                << QStringLiteral("%1 more bad messages were ignored without a line each").arg(m_suppressed);
        m_window.start();
        m_inWindow = 0;
        m_suppressed = 0;
    }
    if (m_inWindow < m_burst) {
        ++m_inWindow;
        qCWarning(lcMqtt).noquote() << text;
    } else {
        ++m_suppressed;
    }
}
