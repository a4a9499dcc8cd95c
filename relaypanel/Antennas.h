// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "BandMap.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// An antenna the panel can select: a code on relays 13 to 16 for an antenna switch, manual
// relays it closes (a receive loop's preamplifier, a second switch), and whether the rig may
// transmit into it. Several may serve one band map row; the operator picks among them.
struct Antenna
{
    QString name;
    // Relays 13, 14, 15, 16 in that order, as Label2 shows them; empty for none, which puts
    // "0000" there so that no switch position of another antenna stays selected.
    QString code;
    // Manual relays (1..12) closed while it is selected, in ascending order.
    QList<int> relays;
    bool receiveOnly = false;

    bool operator==(const Antenna &) const = default;
    bool uses(int relay) const { return relays.contains(relay); }
    // The code that goes out on relays 13 to 16 for it.
    QString codeOnRelays() const { return code.isEmpty() ? QStringLiteral("0000") : code; }
};

// In the settings file: section [Antennas], keys Ant1 .. Ant16, each "name|code|relays|use", e.g.
// "Loop|0001|6,7|RX" or "Beam|1010|-|TXRX" (a "-" for no code or no relays).
namespace Antennas {

constexpr int Max = 16;

inline QString section()
{
    return QStringLiteral("Antennas");
}
inline QString key(int n)
{
    return QStringLiteral("Ant%1").arg(n);
}
// n for "Ant<n>" written plainly; 0 for any other key.
int number(const QString &key);

// An antenna as the file holds it; none when it does not parse, and *why says what is wrong.
std::optional<Antenna> parse(const QString &text, QString *why = nullptr);
QString format(const Antenna &antenna);

// What is wrong with a list of antennas, each fault naming its row (1 first) and the antenna:
// empty when nothing is. `inhibitRelay` (1..12, 0 for none) may belong to no antenna.
QStringList check(const QList<Antenna> &antennas, int inhibitRelay = 0);

// Index of the antenna of that name (compared without regard to case), -1 for none.
int find(const QList<Antenna> &antennas, const QString &name);

// The antennas that serve a band map row, in its order of preference: those of its names that
// exist. Empty for a row that carries a code.
QList<Antenna> forRow(const QList<Antenna> &antennas, const BandMapRow &row);

} // namespace Antennas
