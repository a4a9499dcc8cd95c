// SPDX-License-Identifier: GPL-3.0-or-later
#include "BandInterlock.h"

#include <utility>

// Decides whether a band code goes out now or waits in a single slot, which request() fills and
// setPtt() or setEnabled(false) hands back to the caller.
std::optional<int> BandInterlock::setEnabled(bool on)
{
    m_enabled = on;
    if (m_enabled)
        return std::nullopt;
    return std::exchange(m_held, std::nullopt);
}

bool BandInterlock::request(int band, Origin origin)
{
    const bool hold =
        m_enabled && (m_ptt == Ptt::Transmit || (m_ptt == Ptt::Unknown && origin != Origin::Operator));
    if (hold) {
        m_held = band;
        return false;
    }
    // What goes out now is newer than anything held.
    m_held.reset();
    return true;
}

std::optional<int> BandInterlock::setPtt(Ptt ptt)
{
    m_ptt = ptt;
    // Going from Transmit to Unknown releases nothing while the guard is on.
    if (m_ptt == Ptt::Receive || !m_enabled)
        return std::exchange(m_held, std::nullopt);
    return std::nullopt;
}
