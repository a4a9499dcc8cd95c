// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QtGlobal>
#include <optional>

// How hamlib's view of a rig translates into the codes Rigbus peers agree on, and back. Every
// function here is pure so that the tables can be checked without a rig or a bus.
namespace HamlibTables {

// Band number that Rigbus publishes for a frequency: 160 m 1 ... 10 m 9, 6 m 10, anything else 0.
// The edges are the union of the three IARU regions' allocations, edges included.
int bandForFrequency(double mhz);
int bandForHz(qint64 hz);

// Where a band request takes the rig: a calling frequency inside the band in every region.
std::optional<double> callingFrequency(int band);

// A mode as rigctld spells it, with the passband to ask for (0 = the rig's normal width).
struct HamlibMode
{
    QString token;
    int passbandHz = 0;
    bool operator==(const HamlibMode &) const = default;
};

// rigctld's mode token and passband -> rblMode code; nothing when the mode has no Rigbus code.
std::optional<int> rblModeFor(const QString &token, int passbandHz);
// rblMode code -> what set_mode is sent; nothing for codes outside rblMode.
std::optional<HamlibMode> hamlibModeFor(int rblMode);
// True for the mode tokens this bridge ever puts on the wire.
bool isKnownModeToken(const QString &token);

// Passband in Hz -> rblFilter code when it lies within 10 % of one of the five widths.
std::optional<int> filterForPassband(int passbandHz);
std::optional<int> passbandForFilter(int rblFilter);

// rigctld VFO names -> rblVFO (A, B, memory); other VFOs have no code.
std::optional<int> rblVfoFor(const QString &token);
std::optional<QString> vfoTokenFor(int rblVfo);

// Signal strength in dB relative to S9 (hamlib's STRENGTH level) -> S units 0..9, 6 dB a unit.
int sUnitsForStrength(int dbOverS9);

// Repeater shift as rigctld spells it ("+", "-", "None") <-> rblRPT (1, -1, 0).
std::optional<int> rblRptFor(const QString &shift);
std::optional<QString> rptTokenFor(int rblRpt);

// Hamlib's name for one of its error codes (RPRT -n), for log lines people can act on.
QString errorText(int rprt);

} // namespace HamlibTables
