// SPDX-License-Identifier: GPL-3.0-or-later
#include "LimitedWarnings.h"

// Works without a timer: the first warning after a window has passed tells that window's count
// before its own text and starts a new window.
void LimitedWarnings::warn(const QString &text)
{
    if (!m_window.isValid() || m_window.elapsed() >= m_windowMs) {
        if (m_suppressed > 0)
            qCWarning(m_category).noquote() << m_countText.arg(m_suppressed);
        m_window.start();
        m_inWindow = 0;
        m_suppressed = 0;
    }
    if (m_inWindow < m_burst) {
        ++m_inWindow;
        qCWarning(m_category).noquote() << text;
    } else {
        ++m_suppressed;
    }
}
