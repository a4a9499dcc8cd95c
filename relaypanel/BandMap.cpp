// SPDX-License-Identifier: GPL-3.0-or-later
#include "BandMap.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <cmath>

namespace {

// Converts band map rows to and from settings text, checks a table of them, finds the row for a
// frequency and builds the preset tables. parse() tells by the first character of the fourth field
// whether a row carries a relay code or antenna names and fills only one of the two; format() and
// check() then go by whether the antenna list is empty. parse() judges a row field by field, so a
// low edge above the high one, or an overlap with another row, comes to light only in check().
QString tr(const char *text)
{
    return QCoreApplication::translate("BandMap", text);
}

bool isCode(const QString &code)
{
    static const QRegularExpression bits(QStringLiteral("^[01]{4}$"));
    return bits.match(code).hasMatch();
}

// A frequency as decimal text: digits with at most one point, nothing else
// (no sign, no exponent, no "nan" or "inf").
std::optional<double> megahertz(const QString &text)
{
    static const QRegularExpression plain(QStringLiteral("^(\\d+(\\.\\d*)?|\\.\\d+)$"));
    if (!plain.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const double value = text.toDouble(&ok);
    // A run of digits too large for a double passes the pattern, so the converted value has to be
    // tested as well.
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// At least three decimals, as the file shows kHz; more only when they count.
QString megahertzText(double mhz)
{
    QString text = QString::number(mhz, 'f', 6);
    // The length counted from the point includes the point itself, so 4 means three decimals.
    // 14.35 starts as "14.350000" and ends as "14.350", while 50.0625 keeps its fourth decimal.
    while (text.endsWith(QLatin1Char('0')) && text.size() - text.indexOf(QLatin1Char('.')) > 4)
        text.chop(1);
    return text;
}

// "Beam+Dipole": names without blanks around them, none empty, none holding a comma, none
// beginning with a digit (that is a code).
std::optional<QStringList> antennaNames(const QString &text)
{
    QStringList names;
    // Splitting keeps empty parts, so "Beam++Dipole" is refused and not read as two names.
    for (const QString &part : text.split(QLatin1Char('+'))) {
        const QString name = part.trimmed();
        if (name.isEmpty() || name.at(0).isDigit() || name.contains(QLatin1Char(',')) || name.size() > 40)
            return std::nullopt;
        names << name;
    }
    return names;
}

QString rowName(int place, const BandMapRow &row)
{
    return tr("Row %1 (%2)").arg(place).arg(row.name.left(40));
}

} // namespace

// The leftmost character counts 1 and the rightmost 8, so "0101" gives 2 + 8 = 10. yaesuBcd()
// writes its numbers the other way round: 20 m is number 5 there, also written "0101".
int BandMapRow::codeValue() const
{
    int value = 0;
    for (int bit = 0; bit < 4 && bit < code.size(); ++bit) {
        if (code.at(bit) == QLatin1Char('1'))
            value |= 1 << bit;
    }
    return value;
}

namespace BandMap {

int rowNumber(const QString &key)
{
    // At most nine digits, so toInt() cannot overflow. Row0 and Row07 do not match and give 0.
    static const QRegularExpression row(QStringLiteral("^Row([1-9][0-9]{0,8})$"));
    const auto m = row.match(key);
    return m.hasMatch() ? m.captured(1).toInt() : 0;
}

std::optional<BandMapRow> parse(const QString &text, QString *why)
{
    const auto fail = [why](const QString &reason) {
        if (why)
            *why = reason;
        return std::nullopt;
    };
    const QStringList fields = text.split(QLatin1Char('|'));
    if (fields.size() != 5)
        return fail(tr("it has %1 fields, not 5 (name|low MHz|high MHz|code|button)").arg(fields.size()));
    BandMapRow row;
    row.name = fields[0].trimmed();
    if (row.name.isEmpty())
        return fail(tr("it has no name"));
    if (row.name.size() > 40)
        return fail(tr("its name is longer than 40 characters"));
    const auto low = megahertz(fields[1].trimmed());
    const auto high = megahertz(fields[2].trimmed());
    if (!low || !high)
        return fail(
            tr("\"%1\" is not a frequency in MHz").arg((low ? fields[2] : fields[1]).trimmed().left(40)));
    row.lowMHz = *low;
    row.highMHz = *high;
    row.code = fields[3].trimmed();
    // A digit first means a code, as it always has; antenna names begin otherwise.
    if (!row.code.isEmpty() && !row.code.at(0).isDigit()) {
        const auto names = antennaNames(row.code);
        if (!names)
            return fail(tr("antennas \"%1\" are not names joined by \"+\"").arg(row.code.left(40)));
        row.antennas = *names;
        // Clearing the code leaves the row with names alone, and codeValue() then returns 0.
        row.code.clear();
    } else if (!isCode(row.code)) {
        // An empty field ends up here too and is refused, since a row in the file must name either
        // a code or antennas.
        return fail(tr("code \"%1\" is not four 0/1 characters").arg(row.code.left(40)));
    }
    const QString button = fields[4].trimmed();
    if (button.size() != 1 || !button.at(0).isDigit())
        return fail(tr("button \"%1\" is not 0 to 9").arg(button.left(40)));
    row.button = button.toInt();
    return row;
}

QString format(const BandMapRow &row)
{
    return QStringLiteral("%1|%2|%3|%4|%5")
        .arg(row.name, megahertzText(row.lowMHz), megahertzText(row.highMHz),
             row.antennas.isEmpty() ? row.code : row.antennas.join(QLatin1Char('+')))
        .arg(row.button);
}

QStringList check(const QList<BandMapRow> &rows)
{
    QStringList faults;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const BandMapRow &row = rows[i];
        const QString name = rowName(int(i + 1), row);
        if (row.name.trimmed().isEmpty())
            faults << tr("%1: it has no name").arg(name);
        else if (row.name.contains(QLatin1Char('|')))
            faults << tr("%1: a name may not hold \"|\"").arg(name);
        else if (row.name.size() > 40)
            faults << tr("%1: the name is longer than 40 characters").arg(name);
        // Written as a negation so that a NaN edge, which makes the comparison false, is reported
        // as well.
        if (!(row.lowMHz < row.highMHz))
            faults
                << tr("%1: low %2 MHz is not below high %3 MHz").arg(name).arg(row.lowMHz).arg(row.highMHz);
        if (!row.antennas.isEmpty()) {
            // Joining the names and splitting them again puts the table through the same name
            // rules that parse() applies to the file.
            if (!antennaNames(row.antennas.join(QLatin1Char('+'))))
                faults << tr("%1: antennas \"%2\" are not names joined by \"+\"")
                              .arg(name, row.antennas.join(QLatin1Char('+')));
        } else if (!isCode(row.code)) {
            faults << tr("%1: code \"%2\" is not four 0/1 characters").arg(name, row.code);
        }
        if (row.button < 0 || row.button > 9)
            faults << tr("%1: button %2 is not 0 to 9").arg(name).arg(row.button);
        for (qsizetype j = 0; j < i; ++j) {
            const BandMapRow &other = rows[j];
            // Both comparisons are strict because the high edge is exclusive: 14.0 to 14.2 and
            // 14.2 to 14.35 may stand side by side. Each overlapping pair is reported once, under
            // the later row.
            if (row.lowMHz < other.highMHz && other.lowMHz < row.highMHz)
                faults << tr("%1 overlaps %2").arg(name, rowName(int(j + 1), other));
        }
    }
    return faults;
}

// Order matters when ranges overlap, as the earlier row hides the later one. With the Yaesu preset
// 14.0 finds the 20 m row, but 14.35 finds none and gives -1.
int match(const QList<BandMapRow> &rows, double mhz)
{
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (rows[i].holds(mhz))
            return int(i);
    }
    return -1;
}

QList<BandMapRow> bandNumbersOnly()
{
    return {};
}

QList<BandMapRow> yaesuBcd()
{
    struct Band
    {
        const char *name;
        double low, high;
        int button;
    };
    // The amateur bands as the widest region allows; the code is the band's
    // place in Yaesu's list, as the radio's band data outputs it.
    const Band bands[] = {
        {"160 m", 1.8, 2.0, 1},   {"80 m", 3.5, 4.0, 2},     {"40 m", 7.0, 7.3, 3},
        {"30 m", 10.1, 10.15, 4}, {"20 m", 14.0, 14.35, 5},  {"17 m", 18.068, 18.168, 6},
        {"15 m", 21.0, 21.45, 7}, {"12 m", 24.89, 24.99, 8}, {"10 m", 28.0, 29.7, 9},
        {"6 m", 50.0, 54.0, 0},
    };
    QList<BandMapRow> rows;
    // The code comes from an entry's place in the table, counted from 1, so inserting, removing or
    // moving a band changes the codes of others.
    int number = 0;
    for (const Band &band : bands) {
        ++number;
        QString code;
        // Goes from the highest bit down, so 20 m as number 5 becomes "0101" and 6 m as number 10
        // becomes "1010".
        for (int bit = 3; bit >= 0; --bit)
            code += (number >> bit) & 1 ? QLatin1Char('1') : QLatin1Char('0');
        rows << BandMapRow{QString::fromLatin1(band.name), band.low, band.high, code, band.button};
    }
    return rows;
}

} // namespace BandMap
