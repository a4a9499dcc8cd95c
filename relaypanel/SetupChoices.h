// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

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
    // band map when the Bands tab saves it.
    enum class Part { Labels, Port, HoldBand, BandMap };

    std::array<QString, RelayProtocol::ManualRelays> labels;
    // The selected choice of each group, none where nothing is selected.
    std::optional<qint16> portNumber;
    std::optional<QString> lineSettings;
    bool holdBandWhileTransmitting = true;
    QList<BandMapRow> bandMap;
};
