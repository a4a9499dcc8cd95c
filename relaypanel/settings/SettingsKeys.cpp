// SPDX-License-Identifier: GPL-3.0-or-later
#include "SettingsKeys.h"

#include "RelayProtocol.h"

namespace SettingsKeys {

// Lists the [StartUp] keys in file order; the store's writer sorts that section by this list and
// puts keys not found in it last.
QStringList all()
{
    QStringList keys{comPort(), comSettings()};
    for (int k = 1; k <= RelayProtocol::ManualRelays; ++k)
        keys << relayLabel(k);
    keys << positionLeft() << positionTop();
    for (int k = 1; k <= RelayProtocol::ManualRelays; ++k)
        keys << relayStatus(k);
    for (int b = 1; b <= RelayProtocol::BandCount; ++b)
        keys << bandStatus(b);
    return keys;
}

} // namespace SettingsKeys
