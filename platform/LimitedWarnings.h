// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QString>
#include <utility>

// Warnings about what comes from outside (bad messages, refused requests) may come by the
// thousand: each gets its line until a burst passes `burst` lines in one window; the rest are
// counted and the count is told once the window has passed, so a flood can neither fill the
// journal nor hide that it happened.
class LimitedWarnings
{
public:
    // What Q_DECLARE_LOGGING_CATEGORY declares: the program's own category keeps its lines filterable.
    using Category = const QLoggingCategory &(*)();

    // `countText` is the line that tells the count, with %1 for it.
    LimitedWarnings(Category category, QString countText, int burst = 20, int windowMs = 10000)
        : m_category(category), m_countText(std::move(countText)), m_burst(burst), m_windowMs(windowMs)
    {
    }
    void warn(const QString &text);

private:
    Category m_category;
    QString m_countText;
    int m_burst;
    int m_windowMs;
    int m_inWindow = 0;
    int m_suppressed = 0;
    QElapsedTimer m_window;
};
