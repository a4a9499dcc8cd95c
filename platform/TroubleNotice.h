// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <utility>

// A trouble that recurs while it lasts (a peer that cannot be reached, a name that cannot be had) is
// told once when it begins, not at every retry, and its end is told only where its beginning was:
//
//     if (m_rigbusTrouble.begins())
//         qCWarning(lc) << "cannot reach Rigbus; retrying";
//     ...
//     if (m_rigbusTrouble.ends())
//         qCInfo(lc) << "Rigbus is reachable again";
class TroubleNotice
{
public:
    // True the first time since the trouble began: tell it. False while it lasts.
    bool begins() { return !std::exchange(m_ongoing, true); }
    // True when the trouble had begun: tell that it is over.
    bool ends() { return std::exchange(m_ongoing, false); }
    bool ongoing() const { return m_ongoing; }

private:
    bool m_ongoing = false;
};
