// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QString>

// Info and above by default: a service says when the panel and Rigbus come and go.
Q_DECLARE_LOGGING_CATEGORY(lcWeb)

// Refusals and bad messages come from outside, possibly by the thousand: a burst gets its lines,
// the rest are counted and the count is told once the window has passed.
class WarningLimiter
{
public:
    explicit WarningLimiter(int burst = 20, int windowMs = 10000) : m_burst(burst), m_windowMs(windowMs) {}
    void warn(const QString &text);

private:
    int m_burst;
    int m_windowMs;
    int m_inWindow = 0;
    int m_suppressed = 0;
    QElapsedTimer m_window;
};
