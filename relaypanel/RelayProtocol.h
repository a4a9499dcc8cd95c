// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

// The Ruvex 16-relay module listens for one byte per command:
// 2 * (relay - 1) + state. Relays 1 to 12 are switched by hand; 13 to 16
// carry a 4-bit band code, relay 13 the least significant bit.
namespace RelayProtocol {

constexpr int ManualRelays = 12;
constexpr int FirstBandCodeRelay = 13;
constexpr int BandCount = 10;     // band numbers as the rig publishes them
constexpr int IndicatorCount = 9; // 10 m serves bands 9 and 10

char commandByte(int relay, bool on);

// The code carried on relays 13 to 16 for band 1..10 (band 10 shares 9's);
// 0 for anything else, which no indicator ever sends.
int bandCode(int band);

// Four command bytes, relays 13, 14, 15, 16 in that order.
QByteArray bandCodeBytes(int code);

// The code as shown on the panel, relay 13 first: band 1 is "1000".
QString bandCodeText(int code);

// Which of the nine band indicators band 1..10 lights (0..8), or -1.
int indicatorForBand(int band);

// The band's name in metres as its indicator shows it ("160" .. "10"), empty for no band.
QString bandMetres(int band);

} // namespace RelayProtocol
