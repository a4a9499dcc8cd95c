// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "RelayProtocol.h"

#include <QString>
#include <array>

// What the panel is: the relays, the band, the port choices, the labels and
// where the window stands. The window owns one and its controls show exactly
// that; the settings routines load it and save it, so what the operator sees
// is what is saved.
struct PanelState
{
    PanelState()
    {
        for (int k = 1; k <= RelayProtocol::ManualRelays; ++k)
            labels[size_t(k - 1)] = QStringLiteral("Relay%1").arg(k);
    }

    // Relay k at k - 1: on while its green lamp is shown.
    std::array<bool, RelayProtocol::ManualRelays> relayOn{};
    // The nine band indicators, Command14 .. Command21 and Command30. A band
    // click or the follower lights one alone; a store with several band flags
    // set lights several, and each one's code goes out.
    std::array<bool, RelayProtocol::IndicatorCount> indicatorLit{};
    // Label2: the last band code sent, empty until one has gone out.
    QString bandCode;
    // The band map row that chose the band code (index), -1 while a band
    // number does. Not saved: the band flags are.
    int bandRow = -1;
    // The captions of the relay buttons.
    std::array<QString, RelayProtocol::ManualRelays> labels;
    // What the port is set to, kept as it was loaded or applied even when it
    // is no use for opening the port.
    qint16 portNumber = 1;
    QString lineSettings;
    // The window's outer top-left corner, in twips.
    double leftTwips = 0;
    double topTwips = 0;
    // No band code goes out while the rig transmits; off, codes go out at
    // once whatever the rig does.
    bool holdBandWhileTransmitting = true;

    bool bandLit(int band) const
    {
        const int indicator = RelayProtocol::indicatorForBand(band);
        return indicator >= 0 && indicatorLit[size_t(indicator)];
    }
    void setBandLit(int band, bool lit)
    {
        const int indicator = RelayProtocol::indicatorForBand(band);
        if (indicator >= 0)
            indicatorLit[size_t(indicator)] = lit;
    }
};
