// SPDX-License-Identifier: GPL-3.0-or-later
#include "Log.h"

// Defines the log category and a limiter that logs a burst of warnings per time window and counts
// the rest.
Q_LOGGING_CATEGORY(lcWeb, "tarn.web", QtInfoMsg)

void WarningLimiter::warn(const QString &text)
{
    if (!m_window.isValid() || m_window.elapsed() >= m_windowMs) {
        // No timer runs: the count waits for the next warning after the window.
        if (m_suppressed > 0)
            qCWarning(lcWeb).noquote()
                << QStringLiteral("%1 more were refused or ignored without a line each").arg(m_suppressed);
        m_window.start();
        m_inWindow = 0;
        m_suppressed = 0;
    }
    if (m_inWindow < m_burst) {
        ++m_inWindow;
        qCWarning(lcWeb).noquote() << text;
    } else {
        ++m_suppressed;
    }
}
