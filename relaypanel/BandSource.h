// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <optional>

// Where the band follower gets the rig's band from. The panel holds at most
// one; without one it switches bands only when the operator clicks.
//
// bind() runs on every start-up, after the settings are loaded: it takes a
// new connection to the rig-state record and only then lets go of the one
// taken by the previous start-up, so the record lives on between the two.
// A false return (with a reason for the operator) stops start-up and ends
// the panel.
//
// readBand() runs on every Timer1 tick, on the window's thread, and must
// return quickly (a short call timeout) so that a hung link never freezes
// the window. nullopt means the read failed: the tick ends and the next
// tries again. Values outside 1 to 10 are passed on and ignored there.
class BandSource
{
public:
    virtual ~BandSource() = default;
    virtual bool bind(QString *error) = 0;
    virtual std::optional<int> readBand() = 0;
};
