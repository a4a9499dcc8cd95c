// SPDX-License-Identifier: GPL-3.0-or-later
#include "RelayProtocol.h"

namespace RelayProtocol {

// Pure functions without shared state that turn relay and band numbers into module bytes, panel
// text and indicator indexes. bandCodeBytes() and bandCodeText() both take a code from its lowest
// bit up, so relay order and text order agree.
char commandByte(int relay, bool on)
{
    return char(2 * (relay - 1) + (on ? 1 : 0));
}

int bandCode(int band)
{
    if (band >= 1 && band <= 9)
        return band;
    if (band == 10)
        return 9;
    return 0;
}

QByteArray bandCodeBytes(int code)
{
    QByteArray bytes;
    // Code 5 switches relays 13 and 15 on and 14 and 16 off: bytes 25, 26, 29, 30.
    for (int bit = 0; bit < 4; ++bit)
        bytes.append(commandByte(FirstBandCodeRelay + bit, (code >> bit) & 1));
    return bytes;
}

QString bandCodeText(int code)
{
    QString text;
    for (int bit = 0; bit < 4; ++bit)
        text.append((code >> bit) & 1 ? QLatin1Char('1') : QLatin1Char('0'));
    return text;
}

int indicatorForBand(int band)
{
    if (band >= 1 && band <= 9)
        return band - 1;
    if (band == 10)
        return 8;
    return -1;
}

QString bandMetres(int band)
{
    static const char *const metres[IndicatorCount] = {"160", "80", "40", "30", "20", "17", "15", "12", "10"};
    const int indicator = indicatorForBand(band);
    return indicator < 0 ? QString() : QString::fromLatin1(metres[indicator]);
}

} // namespace RelayProtocol
