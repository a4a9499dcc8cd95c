// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QtGlobal>

// Delays between reconnection attempts: doubling from a short first wait up to a fixed ceiling,
// so a missing peer is retried for ever without ever being hammered.
class Backoff
{
public:
    Backoff(int firstMs, int maxMs) : m_first(firstMs), m_max(qMax(firstMs, maxMs)), m_next(firstMs) {}

    int next()
    {
        const int delay = m_next;
        m_next = qMin(m_max, m_next * 2);
        return delay;
    }
    void reset() { m_next = m_first; }
    int maxMs() const { return m_max; }

private:
    int m_first;
    int m_max;
    int m_next;
};
