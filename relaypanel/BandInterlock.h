// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>

// Keeps band codes off the relays while the rig transmits. Switching the
// antenna relays under transmit power can burn their contacts or the
// transmitter's output stage, so a band code that is asked for then is held
// and goes out once the rig is back on receive; of several asked for
// meanwhile the newest goes out.
//
// When the transmit state cannot be read, a click of the operator goes out
// (the operator can see the rig), but nothing the panel decides by itself
// does: neither the follower nor start-up switch on a guess.
//
// Switched off, every code goes out at once, as the panel did before it had
// this guard. It knows nothing of windows or ports: the window asks it and
// does the writing.
class BandInterlock
{
public:
    enum class Ptt { Receive, Transmit, Unknown };
    enum class Origin { Operator, Follower, StartUp };

    // PTT as the rig reports it: anything but 0 is transmit.
    static Ptt pttFromValue(int value) { return value == 0 ? Ptt::Receive : Ptt::Transmit; }

    // Switching the guard off lets a held band go out at once: it is
    // returned and no longer held.
    std::optional<int> setEnabled(bool on);
    bool enabled() const { return m_enabled; }

    Ptt ptt() const { return m_ptt; }
    // The band held back, if any: the one that goes out when the rig receives.
    std::optional<int> held() const { return m_held; }

    // Band 1..10's code is wanted on the relays. True: write it now. False:
    // it is held (in place of any band held before).
    bool request(int band, Origin origin);
    // The transmit state as read now. Returns the held band once it may go
    // out; it is then no longer held.
    std::optional<int> setPtt(Ptt ptt);

private:
    bool m_enabled = true;
    Ptt m_ptt = Ptt::Unknown;
    std::optional<int> m_held;
};
