// SPDX-License-Identifier: GPL-3.0-or-later
#include "RegInit.h"

#include "SettingsKeys.h"
#include "SettingsStore.h"
#include "SettingsValues.h"
#include "frmMonitor.h"

#include <QPushButton>

bool RegInit(frmMonitor &monitor, QString *error)
{
    using namespace SettingsKeys;
    SettingsStore store;
    bool added = false;
    const auto fill = [&](const QString &key, const QString &firstRun) {
        if (store.read(key).isEmpty()) {
            store.write(key, firstRun);
            added = true;
        }
    };

    fill(comPort(), SettingsValues::fromWholeNumber(1));
    fill(comSettings(), QStringLiteral("19200,n,8,1"));
    for (int k = 1; k <= RelayProtocol::ManualRelays; ++k)
        fill(relayLabel(k), monitor.relayButton(k)->text());
    fill(positionLeft(), SettingsValues::fromCoordinate(monitor.leftTwips()));
    fill(positionTop(), SettingsValues::fromCoordinate(monitor.topTwips()));
    for (int k = 1; k <= RelayProtocol::ManualRelays; ++k)
        fill(relayStatus(k), SettingsValues::fromFlag(false));
    for (int b = 1; b <= RelayProtocol::BandCount; ++b)
        fill(bandStatus(b), SettingsValues::fromFlag(false));

    // A complete store is not rewritten: start-up then leaves the file alone.
    return !added || store.commit(error);
}
