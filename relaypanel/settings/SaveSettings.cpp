// SPDX-License-Identifier: GPL-3.0-or-later
#include "SaveSettings.h"

#include "SettingsKeys.h"
#include "SettingsStore.h"
#include "SettingsValues.h"
#include "frmMonitor.h"

#include <QPushButton>

bool SaveSettings(frmMonitor &monitor, QString *error)
{
    using namespace SettingsKeys;
    using SettingsValues::fromFlag;
    SettingsStore store;

    store.write(comPort(), SettingsValues::fromWholeNumber(monitor.port().portNumber()));
    store.write(comSettings(), monitor.port().settings());
    for (int k = 1; k <= RelayProtocol::ManualRelays; ++k)
        store.write(relayLabel(k), monitor.relayButton(k)->text());
    store.write(positionLeft(), SettingsValues::fromCoordinate(monitor.leftTwips()));
    store.write(positionTop(), SettingsValues::fromCoordinate(monitor.topTwips()));
    for (int k = 1; k <= RelayProtocol::ManualRelays; ++k)
        store.write(relayStatus(k), fromFlag(!monitor.onLamp(k)->isHidden()));
    for (int b = 1; b <= RelayProtocol::BandCount; ++b) {
        const int indicator = RelayProtocol::indicatorForBand(b);
        store.write(bandStatus(b), fromFlag(!monitor.bandIndicator(indicator)->isHidden()));
    }
    return store.commit(error);
}
