// SPDX-License-Identifier: GPL-3.0-or-later
#include "Antennas.h"

#include "RelayProtocol.h"

#include <QCoreApplication>
#include <QRegularExpression>

namespace {

// Reads, writes and checks antenna entries, and looks antennas up by name. Text from the settings
// goes through parse(), which stops at the first fault, while check() walks a finished list and
// gathers faults, including those one entry cannot show, such as a repeated name or a clash with
// the inhibit relay. Both use nameFault() and isCode(), so the same name and code rules hold on
// either path. forRow() ties a band map row to the list through find(), which ignores case.
QString tr(const char *text)
{
    return QCoreApplication::translate("Antennas", text);
}

const QString None = QStringLiteral("-");

bool isCode(const QString &code)
{
    static const QRegularExpression bits(QStringLiteral("^[01]{4}$"));
    return bits.match(code).hasMatch();
}

// Why a name cannot be an antenna's, empty when it can.
QString nameFault(const QString &name)
{
    // The empty test comes first because at(0) below needs at least one character.
    if (name.isEmpty())
        return tr("it has no name");
    if (name.size() > 40)
        return tr("the name is longer than 40 characters");
    // A "|" would split the entry into extra fields in parse(), and "+" separates names in a band
    // map row, whose parser refuses a comma too.
    if (name.contains(QLatin1Char('|')) || name.contains(QLatin1Char(',')) || name.contains(QLatin1Char('+')))
        return tr("a name may not hold \"|\", \",\" or \"+\"");
    if (name.at(0).isDigit())
        return tr("a name may not begin with a digit: the band map reads that as a code");
    return {};
}

QString relayFault(int relay, int inhibitRelay)
{
    if (relay < 1 || relay > RelayProtocol::ManualRelays)
        return tr("relay %1 is not 1 to %2").arg(relay).arg(RelayProtocol::ManualRelays);
    // An inhibitRelay of 0 matches nothing here, because the range test has already turned relay 0
    // away.
    if (relay == inhibitRelay)
        return tr("relay %1 is the transmit inhibit relay").arg(relay);
    return {};
}

QString place(int n, const Antenna &antenna)
{
    return tr("Antenna %1 (%2)").arg(n).arg(antenna.name.left(40));
}

} // namespace

namespace Antennas {

int number(const QString &key)
{
    // Nine digits at most keep the number within an int. Ant12 gives 12, while Ant0 and Ant01 do
    // not match and give 0.
    static const QRegularExpression ant(QStringLiteral("^Ant([1-9][0-9]{0,8})$"));
    const auto m = ant.match(key);
    return m.hasMatch() ? m.captured(1).toInt() : 0;
}

std::optional<Antenna> parse(const QString &text, QString *why)
{
    const auto fail = [why](const QString &reason) {
        if (why)
            *why = reason;
        return std::nullopt;
    };
    // Empty parts are kept, so "Loop|0001||RX" still counts four fields. It then fails at the
    // relays, because an empty list must be written as "-".
    const QStringList fields = text.split(QLatin1Char('|'));
    if (fields.size() != 4)
        return fail(tr("it has %1 fields, not 4 (name|code|relays|use)").arg(fields.size()));
    Antenna antenna;
    antenna.name = fields[0].trimmed();
    if (const QString fault = nameFault(antenna.name); !fault.isEmpty())
        return fail(fault);
    const QString code = fields[1].trimmed();
    if (code != None && !isCode(code))
        return fail(tr("code \"%1\" is neither four 0/1 characters nor \"-\"").arg(code.left(40)));
    antenna.code = code == None ? QString() : code;
    const QString relays = fields[2].trimmed();
    if (relays != None) {
        static const QRegularExpression plain(QStringLiteral("^[1-9][0-9]?$"));
        for (const QString &part : relays.split(QLatin1Char(','))) {
            const QString text = part.trimmed();
            if (!plain.match(text).hasMatch() || text.toInt() > RelayProtocol::ManualRelays)
                return fail(tr("relay \"%1\" is not 1 to %2").arg(text.left(40)).arg(RelayProtocol::ManualRelays));
            // Repeats are dropped and the rest sorted below, so "7,6,7" becomes 6, 7 and two
            // entries that differ only in the order of their relays compare equal.
            if (!antenna.relays.contains(text.toInt()))
                antenna.relays << text.toInt();
        }
        std::sort(antenna.relays.begin(), antenna.relays.end());
    }
    const QString use = fields[3].trimmed();
    if (use != QLatin1String("TXRX") && use != QLatin1String("RX"))
        return fail(tr("use \"%1\" is neither TXRX nor RX").arg(use.left(40)));
    antenna.receiveOnly = use == QLatin1String("RX");
    return antenna;
}

QString format(const Antenna &antenna)
{
    QStringList relays;
    for (int relay : antenna.relays)
        relays << QString::number(relay);
    // All four values go into one arg() call, so a "%2" inside a name is kept as text and not
    // taken for a placeholder.
    return QStringLiteral("%1|%2|%3|%4")
        .arg(antenna.name, antenna.code.isEmpty() ? None : antenna.code,
             relays.isEmpty() ? None : relays.join(QLatin1Char(',')),
             antenna.receiveOnly ? QStringLiteral("RX") : QStringLiteral("TXRX"));
}

QStringList check(const QList<Antenna> &antennas, int inhibitRelay)
{
    QStringList faults;
    if (antennas.size() > Max)
        faults << tr("%1 antennas: at most %2 fit").arg(antennas.size()).arg(Max);
    for (qsizetype i = 0; i < antennas.size(); ++i) {
        const Antenna &antenna = antennas[i];
        const QString where = place(int(i + 1), antenna);
        if (const QString fault = nameFault(antenna.name); !fault.isEmpty())
            faults << QStringLiteral("%1: %2").arg(where, fault);
        // Looks only at earlier antennas and stops at the first match. If rows 1, 2 and 3 share a
        // name, rows 2 and 3 each report row 1.
        for (qsizetype j = 0; j < i; ++j) {
            if (antennas[j].name.compare(antenna.name, Qt::CaseInsensitive) == 0) {
                faults << tr("%1: the name is also %2's").arg(where, place(int(j + 1), antennas[j]));
                break;
            }
        }
        if (!antenna.code.isEmpty() && !isCode(antenna.code))
            faults << tr("%1: code \"%2\" is neither four 0/1 characters nor \"-\"").arg(where, antenna.code);
        for (int relay : antenna.relays) {
            if (const QString fault = relayFault(relay, inhibitRelay); !fault.isEmpty())
                faults << QStringLiteral("%1: %2").arg(where, fault);
        }
    }
    return faults;
}

int find(const QList<Antenna> &antennas, const QString &name)
{
    for (qsizetype i = 0; i < antennas.size(); ++i) {
        if (antennas[i].name.compare(name, Qt::CaseInsensitive) == 0)
            return int(i);
    }
    return -1;
}

QList<Antenna> forRow(const QList<Antenna> &antennas, const BandMapRow &row)
{
    QList<Antenna> out;
    for (const QString &name : row.antennas) {
        const int i = find(antennas, name);
        // Names without an antenna are skipped, and a row that says "Beam+beam" gets that antenna
        // once, at its first place.
        if (i >= 0 && find(out, name) < 0)
            out << antennas[i];
    }
    return out;
}

} // namespace Antennas
