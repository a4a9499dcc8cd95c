// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// One frequency range and what the relays do for it, as band decoders sold
// to radio amateurs do: any range (6 m, 60 m, a CW segment) gets a code on
// relays 13 to 16 and, if it has one, a band indicator.
struct BandMapRow
{
    QString name;
    double lowMHz = 0;  // inclusive
    double highMHz = 0; // exclusive
    // Relays 13, 14, 15, 16 in that order, as Label2 shows them: "0101".
    // Empty when the row names antennas instead.
    QString code;
    // The band indicator it lights, 1..9; 0 lights none.
    int button = 0;
    // The antennas that serve it, by name, the preferred first; the file
    // holds them in place of the code as "Beam+Dipole". Empty: the code decides.
    QStringList antennas = {};

    bool operator==(const BandMapRow &) const = default;

    bool holds(double mhz) const { return mhz >= lowMHz && mhz < highMHz; }
    // The 4-bit code, relay 13 carrying the bit of value 1.
    int codeValue() const;
};

// The band map: rows tried in order against the rig's frequency, the first
// whose range holds it winning. No rows, or no row that holds the frequency:
// the rig's band number decides, as it does without a map.
//
// In the settings file it is section [BandMap], keys Row1 .. Row32, each
// "name|low MHz|high MHz|code|button", e.g. "6 m|50.000|54.000|0101|0";
// the code may be antenna names instead: "20 m|14.000|14.350|Beam+Dipole|5".
namespace BandMap {

constexpr int MaxRows = 32;

inline QString section()
{
    return QStringLiteral("BandMap");
}
inline QString rowKey(int n)
{
    return QStringLiteral("Row%1").arg(n);
}
// n for "Row<n>" with n written plainly (no sign, no leading zero); 0 for any other key.
int rowNumber(const QString &key);

// A row as the file holds it. Blanks around the fields do not count. Nothing
// when it does not parse, and then *why says what is wrong with it.
std::optional<BandMapRow> parse(const QString &text, QString *why = nullptr);
// The row as the file is to hold it: parse() gives it back.
QString format(const BandMapRow &row);

// What is wrong with a table of rows, each fault naming its row (by its
// place, 1 first, and its name): empty when nothing is.
QStringList check(const QList<BandMapRow> &rows);

// Index of the first row that holds the frequency, -1 for none.
int match(const QList<BandMapRow> &rows, double mhz);

// The presets of the Setup dialog.
QList<BandMapRow> bandNumbersOnly();
// Yaesu's band data: 160, 80, 40, 30, 20, 17, 15, 12, 10 and 6 m as 1 to 10
// in four bits, the most significant on relay 13.
QList<BandMapRow> yaesuBcd();

} // namespace BandMap
