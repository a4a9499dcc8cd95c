// SPDX-License-Identifier: GPL-3.0-or-later
#include "SaveSettings.h"

#include "PanelState.h"
#include "SettingsKeys.h"
#include "SettingsStore.h"
#include "SettingsValues.h"

// Copies the state into the store setting by setting and commits once at the end, so the file
// changes in one step. Until that commit the writes are only held in the store.
bool SaveSettings(const PanelState &state, SettingsStore &store, QString *error)
{
    using namespace SettingsKeys;
    using SettingsValues::fromFlag;

    store.write(comPort(), SettingsValues::fromWholeNumber(state.portNumber));
    // Written as the text that was loaded, even if it did not parse, so a faulty entry survives
    // for the operator to correct.
    store.write(comSettings(), state.lineSettings);
    for (int k = 1; k <= RelayProtocol::ManualRelays; ++k)
        store.write(relayLabel(k), state.labels[size_t(k - 1)]);
    store.write(positionLeft(), SettingsValues::fromCoordinate(state.leftTwips));
    store.write(positionTop(), SettingsValues::fromCoordinate(state.topTwips));
    for (int k = 1; k <= RelayProtocol::ManualRelays; ++k)
        store.write(relayStatus(k), fromFlag(state.relayOn[size_t(k - 1)]));
    // Bands 9 and 10 share the 10 m indicator, so their flags always agree.
    for (int b = 1; b <= RelayProtocol::BandCount; ++b)
        store.write(bandStatus(b), fromFlag(state.bandLit(b)));
    store.write(safetySection(), holdBandWhileTransmitting(), fromFlag(state.holdBandWhileTransmitting));
    return store.commit(error);
}
