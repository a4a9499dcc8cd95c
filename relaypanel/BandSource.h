// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <functional>

// Where the band follower gets the rig's band from. The panel holds at most
// one; without one it switches bands only when the operator clicks.
//
// bind() runs on every start-up, after the settings are loaded: it takes a
// new connection to the rig-state record and only then lets go of the one
// taken by the previous start-up, so the record lives on between the two.
// A false return (with a reason for the operator) stops start-up and ends
// the panel.
//
// requestBand() runs on every Timer1 tick, on the window's thread, and does
// not wait for the answer: a slow or hung link must never hold up the
// window. The answer comes to `onBand` later on the same thread; a read that
// fails or outlasts a short timeout calls nothing, and a later tick tries
// again. While a read is still out it returns false and asks nothing, so
// reads never pile up behind a slow link. Values outside 1 to 10 are passed
// on and ignored there.
class BandSource
{
public:
    using BandHandler = std::function<void(int band)>;

    virtual ~BandSource() = default;
    virtual bool bind(QString *error) = 0;
    virtual bool requestBand(BandHandler onBand) = 0;
};
