// SPDX-License-Identifier: GPL-3.0-or-later
#include "BandMapSettings.h"

#include "SettingsStore.h"

#include <QCoreApplication>
#include <map>

namespace {

// Moves the band map between the settings store and a list of rows. Loading goes through the keys
// by row number and accepts a row only if it parses and fits with the rows accepted so far; the
// others are reported and skipped. Saving lays the rows out over the usable keys and leaves the
// commit to the caller.
QString tr(const char *text)
{
    return QCoreApplication::translate("BandMapSettings", text);
}

// The section's keys by row number; 0 gathers those that name no row.
std::map<int, QStringList> keysByRow(const SettingsStore &store)
{
    std::map<int, QStringList> out;
    for (const QString &key : store.keys(BandMap::section()))
        out[BandMap::rowNumber(key)] << key;
    return out;
}

} // namespace

QString BandMapLoad::message() const
{
    if (ignored.isEmpty())
        return {};
    return tr("Band map: ignored %1").arg(ignored.join(QStringLiteral("; ")));
}

BandMapLoad loadBandMap(const SettingsStore &store)
{
    BandMapLoad out;
    for (const auto &[number, keys] : keysByRow(store)) {
        for (const QString &key : keys) {
            if (number == 0 || number > BandMap::MaxRows) {
                out.ignored << tr("%1 (rows are Row1 to Row%2)").arg(key.left(40)).arg(BandMap::MaxRows);
                continue;
            }
            QString why;
            const auto row = BandMap::parse(store.read(BandMap::section(), key), &why);
            if (!row) {
                out.ignored << QStringLiteral("%1 (%2)").arg(key, why);
                continue;
            }
            // The check runs on a trial copy, so a faulty row never enters the result. If Row2
            // clashes with Row1 and is dropped, Row3 is judged against Row1 alone.
            QList<BandMapRow> with = out.rows;
            with << *row;
            if (const QStringList faults = BandMap::check(with); !faults.isEmpty()) {
                out.ignored << QStringLiteral("%1 (%2)").arg(key, faults.first());
                continue;
            }
            out.rows << *row;
        }
    }
    return out;
}

bool saveBandMap(const QList<BandMapRow> &rows, SettingsStore &store, QString *error)
{
    const QString section = BandMap::section();
    // What the panel could not use is not the panel's to change.
    QList<int> free;
    // A key is usable when it is empty or its text parses. If only Row2 is unreadable, the second
    // row is stored as Row3.
    for (int n = 1; n <= BandMap::MaxRows; ++n) {
        const QString text = store.read(section, BandMap::rowKey(n));
        if (text.isEmpty() || BandMap::parse(text))
            free << n;
    }
    // Refused before anything is written, so the store still holds the former rows.
    if (rows.size() > free.size()) {
        if (error)
            *error = tr("%1 rows do not fit: %2 row keys are free").arg(rows.size()).arg(free.size());
        return false;
    }
    // Free keys beyond the last row are removed, which clears rows left from a longer map.
    for (qsizetype i = 0; i < free.size(); ++i) {
        const QString key = BandMap::rowKey(free[i]);
        if (i < rows.size())
            store.write(section, key, BandMap::format(rows[i]));
        else
            store.remove(section, key);
    }
    return true;
}
