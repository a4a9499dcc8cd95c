// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Antennas.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

class SettingsStore;

// The antennas as the settings file holds them: [Antennas] Ant1 .. Ant16, the operator's pick per
// band map row in [AntennaChoice] (the row's name = the antenna's), and [Safety] TxInhibitRelay.
struct AntennaLoad
{
    QList<Antenna> antennas;
    // Row name -> antenna name, as the file holds them.
    QMap<QString, QString> choices;
    // 1..12; 0 for none.
    int inhibitRelay = 0;
    // One line per thing left out: where it is and what is wrong with it.
    QStringList ignored;

    // For the status line: empty when nothing was left out.
    QString message() const;
};

namespace AntennaSettings {

inline QString choiceSection()
{
    return QStringLiteral("AntennaChoice");
}
inline QString safetySection()
{
    return QStringLiteral("Safety");
}
inline QString inhibitKey()
{
    return QStringLiteral("TxInhibitRelay");
}

// Reads what the file holds; `rows` is the band map, whose antenna names are checked against the
// antennas. An antenna row that does not parse, a key beyond Ant16, a second antenna of a name (the
// first wins), a name in a row that no antenna has, an inhibit relay outside 0..12 or one an antenna
// uses: each is left out and named. Nothing in the file changes.
AntennaLoad load(const SettingsStore &store, const QList<BandMapRow> &rows);

// Puts the antennas and the inhibit relay into the store, to be written by its next commit. Keys
// that hold text the panel cannot use stay as they are: the antennas take the other numbers, in
// order. False, with the reason, when there are more antennas than free numbers.
bool save(const QList<Antenna> &antennas, int inhibitRelay, SettingsStore &store, QString *error = nullptr);

// The operator's pick for a row, to be written by the store's next commit.
void saveChoice(const QString &row, const QString &antenna, SettingsStore &store);

} // namespace AntennaSettings
