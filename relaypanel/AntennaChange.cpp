// SPDX-License-Identifier: GPL-3.0-or-later
#include "AntennaChange.h"

// Builds the byte string for one antenna switch without sending it; a local lambda appends each
// command and updates the result's manual relays as it goes. The target must be a valid index into
// the list.
AntennaChange AntennaChange::to(const QList<Antenna> &antennas, int target,
                                const std::array<bool, RelayProtocol::ManualRelays> &relayOn, const QString &code)
{
    AntennaChange change;
    change.relayOn = relayOn;
    const Antenna &wanted = antennas.at(target);
    const auto set = [&change](int relay, bool on) {
        change.bytes += RelayProtocol::commandByte(relay, on);
        if (relay <= RelayProtocol::ManualRelays)
            change.relayOn[size_t(relay - 1)] = on;
    };
    for (const Antenna &other : antennas) {
        for (int relay : other.relays) {
            // Tests the running state, so a relay shared by two other antennas is opened only
            // once.
            if (!wanted.uses(relay) && change.relayOn[size_t(relay - 1)])
                set(relay, false);
        }
    }
    const QString next = wanted.codeOnRelays();
    const bool known = code.size() == next.size();
    // From 0001 to 1010, the first pass opens relay 16 and the second closes 13 and 15.
    for (bool on : {false, true}) {
        for (int bit = 0; bit < next.size(); ++bit) {
            const bool wantOn = next.at(bit) == QLatin1Char('1');
            const bool isOn = known && code.at(bit) == QLatin1Char('1');
            if (wantOn == on && (!known || wantOn != isOn))
                set(RelayProtocol::FirstBandCodeRelay + bit, on);
        }
    }
    change.code = next;
    for (int relay : wanted.relays) {
        if (!change.relayOn[size_t(relay - 1)])
            set(relay, true);
    }
    return change;
}
