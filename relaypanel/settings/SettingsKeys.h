// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

// The keys of section "StartUp", in the order in which they are filled in
// and saved, which is also the order in which they appear in the file.
namespace SettingsKeys {

inline QString comPort()
{
    return QStringLiteral("Meter-ComPort");
}
inline QString comSettings()
{
    return QStringLiteral("Meter-ComSettings");
}
inline QString positionLeft()
{
    return QStringLiteral("Position-Left");
}
inline QString positionTop()
{
    return QStringLiteral("Position-Top");
}
inline QString relayLabel(int relay)
{
    return QStringLiteral("Relay%1").arg(relay);
}
inline QString relayStatus(int relay)
{
    return QStringLiteral("RelayStatus%1").arg(relay);
}
inline QString bandStatus(int band)
{
    return QStringLiteral("BandStatus%1").arg(band);
}

QStringList all();

// Settings of the panel's own, beyond those of [StartUp], each section of
// its own so that [StartUp] keeps exactly its keys.
inline QString safetySection()
{
    return QStringLiteral("Safety");
}
inline QString holdBandWhileTransmitting()
{
    return QStringLiteral("HoldBandWhileTransmitting");
}

} // namespace SettingsKeys
