// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "BandMap.h"

#include <QList>
#include <QString>
#include <QStringList>

class SettingsStore;

// The band map as section [BandMap] of the settings file holds it.
struct BandMapLoad
{
    QList<BandMapRow> rows;
    // One line per row left out: its key and what is wrong with it.
    QStringList ignored;

    // For the status line: empty when nothing was left out.
    QString message() const;
};

// Rows Row1 .. Row32 in order of their number. A row that does not parse,
// or whose range overlaps one before it, is left out and named; so is any
// other key of the section. Nothing in the file changes.
BandMapLoad loadBandMap(const SettingsStore &store);

// Puts the rows into the store, to be written by its next commit. Keys that
// hold text the panel cannot use stay exactly as they are: the rows take the
// other numbers, in order, and the rows saved before are gone. False, with
// the reason, when there are more rows than free numbers.
bool saveBandMap(const QList<BandMapRow> &rows, SettingsStore &store, QString *error = nullptr);
