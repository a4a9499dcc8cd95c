// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>

// What the relay module must receive, written out by hand from the module's
// command table rather than taken from the panel's own encoder.
namespace RelayCodes {

// The four bytes that set relays 13 to 16 to a band code, bit 0 first.
inline QByteArray codeBytes(int code)
{
    QByteArray bytes;
    for (int bit = 0; bit < 4; ++bit)
        bytes.append(char(0x18 + 2 * bit + ((code >> bit) & 1)));
    return bytes;
}

} // namespace RelayCodes
