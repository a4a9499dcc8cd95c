// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QString>

// Info and above by default: a service says when the broker and Rigbus come and go.
Q_DECLARE_LOGGING_CATEGORY(lcMqtt)

// Bad messages come from outside and may come by the thousand: each gets its line until a burst
// passes `burst` lines in one window; the rest are counted and the count is told once the window
// has passed, so a flood can neither fill the journal nor hide that it happened.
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
