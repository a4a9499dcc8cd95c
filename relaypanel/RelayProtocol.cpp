// SPDX-License-Identifier: GPL-3.0-or-later
#include "RelayProtocol.h"

namespace RelayProtocol {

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

} // namespace RelayProtocol
