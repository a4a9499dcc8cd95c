// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>
#include <bitset>

// What the Ruvex 16-relay module does with a byte: 2 * (k - 1) + s sets
// relay k to s; any other byte is ignored (and counted here).
class RelayModule
{
public:
    static constexpr int Relays = 16;

    enum class Result { Switched, Unchanged, Ignored };

    Result apply(quint8 byte);

    bool relay(int k) const { return m_relays.test(size_t(k - 1)); } // k = 1..16
    int ignored() const { return m_ignored; }

    // "1000 0000 0000 1010": relays 1 to 16, left to right, in fours.
    QString statesText() const;
    // One line describing the byte just applied and the resulting states.
    QString textLine(quint8 byte) const;
    // The same as one JSON object, without a line end.
    QByteArray jsonLine(quint8 byte) const;

private:
    std::bitset<Relays> m_relays;
    int m_ignored = 0;
};
