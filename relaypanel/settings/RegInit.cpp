// SPDX-License-Identifier: GPL-3.0-or-later
#include "RegInit.h"

#include "PanelState.h"
#include "SettingsKeys.h"
#include "SettingsStore.h"
#include "SettingsValues.h"

// Completes the store before normal use: settings that read as empty get a first value, and the
// file is written only if at least one was added. Labels and position come from the state passed
// in, whereas relay and band flags start as False whatever the state holds.
bool RegInit(const PanelState &state, SettingsStore &store, QString *error)
{
    using namespace SettingsKeys;
    bool added = false;
    // A missing key also reads as empty, so one test covers both cases.
    const auto fill = [&](const QString &key, const QString &firstRun) {
        if (store.read(key).isEmpty()) {
            store.write(key, firstRun);
            added = true;
        }
    };

    fill(comPort(), SettingsValues::fromWholeNumber(1));
    fill(comSettings(), QStringLiteral("19200,n,8,1"));
    for (int k = 1; k <= RelayProtocol::ManualRelays; ++k)
        fill(relayLabel(k), state.labels[size_t(k - 1)]);
    fill(positionLeft(), SettingsValues::fromCoordinate(state.leftTwips));
    fill(positionTop(), SettingsValues::fromCoordinate(state.topTwips));
    for (int k = 1; k <= RelayProtocol::ManualRelays; ++k)
        fill(relayStatus(k), SettingsValues::fromFlag(false));
    for (int b = 1; b <= RelayProtocol::BandCount; ++b)
        fill(bandStatus(b), SettingsValues::fromFlag(false));
    // Done by hand because fill reads and writes [StartUp] only.
    if (store.read(safetySection(), holdBandWhileTransmitting()).isEmpty()) {
        store.write(safetySection(), holdBandWhileTransmitting(), SettingsValues::fromFlag(true));
        added = true;
    }

    // A complete store is not rewritten: start-up then leaves the file alone.
    return !added || store.commit(error);
}
