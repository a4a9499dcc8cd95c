// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Antennas.h"
#include "BandMap.h"
#include "RelayProtocol.h"

#include <QList>
#include <QString>
#include <array>
#include <optional>

// What the Setup dialog shows and hands back: one complete value, whichever part of it the operator
// has just changed.
struct SetupChoices
{
    // Which part a change of the dialog's is about, and so what the panel does with the value:
    // labels go to the relay buttons as they are typed, port choices take effect on Apply, the
    // band map when the Bands tab saves it, the antennas and the inhibit relay when the Antennas
    // tab saves them.
    enum class Part { Labels, Port, HoldBand, BandMap, Antennas };

    std::array<QString, RelayProtocol::ManualRelays> labels;
    // The selected choice of each group, none where nothing is selected.
    std::optional<qint16> portNumber;
    std::optional<QString> lineSettings;
    bool holdBandWhileTransmitting = true;
    QList<BandMapRow> bandMap;
    QList<Antenna> antennas;
    // The transmit inhibit relay, 1..12; 0 for none.
    int inhibitRelay = 0;
};
