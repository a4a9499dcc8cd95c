// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Antennas.h"
#include "RelayProtocol.h"

#include <QByteArray>
#include <QString>
#include <array>

// The bytes that take the module from what it shows to one antenna, in an order that never shows
// two antennas at once: first every relay of another antenna opens, then the code's relays that
// go off, then those that come on, and last the antenna's own relays close. Relays no antenna uses
// are left alone, and so is a relay already as it should be.
struct AntennaChange
{
    QByteArray bytes;
    // The manual relays and the code as they are once the bytes are out.
    std::array<bool, RelayProtocol::ManualRelays> relayOn{};
    QString code;

    // `relayOn` and `code` are what the module was last told; an empty code means it is not known,
    // and then all four of the code's relays are set.
    static AntennaChange to(const QList<Antenna> &antennas, int target,
                            const std::array<bool, RelayProtocol::ManualRelays> &relayOn, const QString &code);
};
