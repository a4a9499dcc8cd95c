// SPDX-License-Identifier: GPL-3.0-or-later
#include "AntennaSettings.h"

#include "RelayProtocol.h"
#include "SettingsStore.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <map>

namespace {

// Moves the antennas, the operator's picks and the transmit inhibit relay between the settings
// store and memory. Loading takes the antennas first, because the inhibit relay and the antenna
// names in the band map rows are then checked against the accepted list. An entry that fails a
// check is skipped, adds a line to the ignored list and does not stop the load; the status line
// text is joined from those lines. Saving only changes the store, so nothing reaches the file
// until the caller commits.
QString tr(const char *text)
{
    return QCoreApplication::translate("AntennaSettings", text);
}

} // namespace

QString AntennaLoad::message() const
{
    if (ignored.isEmpty())
        return {};
    return tr("Antennas: ignored %1").arg(ignored.join(QStringLiteral("; ")));
}

namespace AntennaSettings {

AntennaLoad load(const SettingsStore &store, const QList<BandMapRow> &rows)
{
    AntennaLoad out;
    const QString section = Antennas::section();
    // Sorting by number makes "the first wins" mean the lowest number: in text order Ant10 would
    // come before Ant2 and could take a name from it. Keys that yield the same number share one
    // list.
    std::map<int, QStringList> byNumber;
    for (const QString &key : store.keys(section))
        byNumber[Antennas::number(key)] << key;
    for (const auto &[number, keys] : byNumber) {
        for (const QString &key : keys) {
            if (number == 0 || number > Antennas::Max) {
                out.ignored << tr("%1 (antennas are Ant1 to Ant%2)").arg(key.left(40)).arg(Antennas::Max);
                continue;
            }
            QString why;
            const auto antenna = Antennas::parse(store.read(section, key), &why);
            if (!antenna) {
                out.ignored << QStringLiteral("%1 (%2)").arg(key, why);
                continue;
            }
            // The search covers accepted antennas only, so an entry rejected earlier does not
            // reserve its name.
            if (const int first = Antennas::find(out.antennas, antenna->name); first >= 0) {
                out.ignored << tr("%1 (the name %2 is taken by an antenna before it)").arg(key, antenna->name);
                continue;
            }
            out.antennas << *antenna;
        }
    }

    const QString inhibit = store.read(safetySection(), inhibitKey()).trimmed();
    static const QRegularExpression plain(QStringLiteral("^(0|[1-9][0-9]?)$"));
    if (!inhibit.isEmpty()) {
        // The pattern admits at most two digits without sign or leading zero, so toInt cannot
        // overflow. "07" and "+7" become -1, while "13" converts and then fails the range check. A
        // plain 0 passes both tests below and leaves the relay at none, without a message.
        const int relay = plain.match(inhibit).hasMatch() ? inhibit.toInt() : -1;
        if (relay < 0 || relay > RelayProtocol::ManualRelays) {
            out.ignored << tr("TxInhibitRelay=%1 (it is 0 for none, or a relay from 1 to %2)")
                               .arg(inhibit.left(40))
                               .arg(RelayProtocol::ManualRelays);
        } else if (relay > 0) {
            QString user;
            // Checked against the accepted antennas, so a relay named only by a rejected entry is
            // still free for the inhibit. The message names the first antenna that uses the relay.
            for (const Antenna &antenna : out.antennas) {
                if (antenna.uses(relay) && user.isEmpty())
                    user = antenna.name;
            }
            if (!user.isEmpty())
                out.ignored << tr("TxInhibitRelay=%1 (antenna %2 uses that relay)").arg(relay).arg(user);
            else
                out.inhibitRelay = relay;
        }
    }

    // This only reports. The rows are not changed, so an unknown name is still in its row
    // afterwards.
    for (const BandMapRow &row : rows) {
        for (const QString &name : row.antennas) {
            if (Antennas::find(out.antennas, name) < 0)
                out.ignored << tr("%1's antenna %2 (there is no such antenna)").arg(row.name, name.left(40));
        }
    }

    // By the rows' names rather than the section's keys: a name such as "80/75 m" is no key of its own
    // to the settings reader, but reads back whole.
    for (const BandMapRow &row : rows) {
        // The pick is not compared with the antennas here, so choices can name an antenna that was
        // left out above.
        const QString pick = store.read(choiceSection(), row.name).trimmed();
        if (!pick.isEmpty())
            out.choices.insert(row.name, pick);
    }
    return out;
}

bool save(const QList<Antenna> &antennas, int inhibitRelay, SettingsStore &store, QString *error)
{
    const QString section = Antennas::section();
    // What the panel could not use is not the panel's to change.
    // So is an antenna whose name one before it took: the file keeps both as they were written.
    QList<int> free;
    QList<Antenna> seen;
    // Collects the numbers that may be written. With Ant1 valid, Ant2 unreadable and Ant3 empty,
    // free begins 1, 3, and two antennas are stored as Ant1 and Ant3.
    for (int n = 1; n <= Antennas::Max; ++n) {
        const QString text = store.read(section, Antennas::key(n));
        const auto parsed = text.isEmpty() ? std::nullopt : Antennas::parse(text);
        if (parsed && Antennas::find(seen, parsed->name) >= 0)
            continue;
        if (parsed)
            seen << *parsed;
        if (text.isEmpty() || parsed)
            free << n;
    }
    // Tested before the first write, so a refusal leaves the store as it was.
    if (antennas.size() > free.size()) {
        if (error)
            *error = tr("%1 antennas do not fit: %2 antenna keys are free").arg(antennas.size()).arg(free.size());
        return false;
    }
    // Runs over all free numbers, not just as many as there are antennas: the surplus keys are
    // removed, or deleted antennas would return at the next load.
    for (qsizetype i = 0; i < free.size(); ++i) {
        const QString key = Antennas::key(free[i]);
        if (i < antennas.size())
            store.write(section, key, Antennas::format(antennas[i]));
        else
            store.remove(section, key);
    }
    // A file without the key does not gain one just to say none. Where a relay is stored, the 0
    // has to be written, or the old relay would be back at the next load.
    if (inhibitRelay == 0 && store.read(safetySection(), inhibitKey()).isEmpty())
        return true;
    store.write(safetySection(), inhibitKey(), QString::number(inhibitRelay));
    return true;
}

void saveChoice(const QString &row, const QString &antenna, SettingsStore &store)
{
    store.write(choiceSection(), row, antenna);
}

} // namespace AntennaSettings
