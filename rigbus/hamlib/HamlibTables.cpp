// SPDX-License-Identifier: GPL-3.0-or-later
#include "HamlibTables.h"

#include <QStringList>
#include <cmath>
#include <cstdlib>

namespace HamlibTables {

namespace {

// Translates between Hamlib's text and units and the small integer codes used on the rbl side, for
// bands, modes, filters, VFOs, repeater shift, signal strength and error codes. The functions are
// independent lookups that change no state, and most come in pairs, one for each direction.
// Several tokens can fold into one code, so a token sent through both directions may come back in
// another spelling. Input without a counterpart mostly gives an empty optional, since 0 is a real
// code in the mode, filter, VFO and shift sets; the band lookups return 0 instead.
struct BandEdge
{
    int band;
    qint64 lowHz;
    qint64 highHz;
    qint64 callingHz;
};

// Lowest and highest edge of any region, so that a rig anywhere reads its band. The calling
// frequencies are the international CW/QRP ones, which sit inside every region's band.
constexpr BandEdge kBands[] = {
    {1, 1'800'000, 2'000'000, 1'836'000},    {2, 3'500'000, 4'000'000, 3'560'000},
    {3, 7'000'000, 7'300'000, 7'030'000},    {4, 10'100'000, 10'150'000, 10'116'000},
    {5, 14'000'000, 14'350'000, 14'060'000}, {6, 18'068'000, 18'168'000, 18'086'000},
    {7, 21'000'000, 21'450'000, 21'060'000}, {8, 24'890'000, 24'990'000, 24'906'000},
    {9, 28'000'000, 29'700'000, 28'060'000}, {10, 50'000'000, 54'000'000, 50'090'000},
};

// Above this a CW passband counts as wide, at or below it as narrow; likewise for AM and FM.
constexpr int kCwNarrowMaxHz = 1000;
// These two limits are the lowest wide values: exactly 6000 Hz is wide AM, whereas exactly 1000 Hz
// is still narrow CW.
constexpr int kAmWideMinHz = 6000;
constexpr int kFmWideMinHz = 12000;

// Reordering changes the codes handed out, and also which entry wins a tie in filterForPassband.
constexpr int kFilterWidths[] = {2400, 2000, 500, 250, 6000}; // index = rblFilter code

} // namespace

// Both edges belong to the band, and the ranges do not overlap, so at most one row can match. 0
// means outside every band.
int bandForHz(qint64 hz)
{
    for (const BandEdge &edge : kBands) {
        if (hz >= edge.lowHz && hz <= edge.highHz)
            return edge.band;
    }
    return 0;
}

int bandForFrequency(double mhz)
{
    // The upper limit keeps the result at or below 1e13 Hz, well within what llround can return;
    // NaN and infinity have no integer value at all.
    if (!std::isfinite(mhz) || mhz <= 0 || mhz > 1e7)
        return 0;
    // Rounding rather than truncating keeps a band edge inside its band when the product lands a
    // fraction of a hertz low.
    return bandForHz(std::llround(mhz * 1e6));
}

// The result is in MHz, so band 5 gives 14.06. Band 0, the "no band" result of bandForHz, matches
// no row and yields nullopt.
std::optional<double> callingFrequency(int band)
{
    for (const BandEdge &edge : kBands) {
        if (edge.band == band)
            return double(edge.callingHz) / 1e6;
    }
    return std::nullopt;
}

std::optional<int> rblModeFor(const QString &token, int passbandHz)
{
    // rigctld spells the data modes either way depending on version and backend.
    if (token == QLatin1String("LSB"))
        return 0;
    if (token == QLatin1String("USB") || token == QLatin1String("PKTUSB") || token == QLatin1String("USB-D"))
        return 1;
    // A passband of 0 or less carries no width and counts as wide: CW with 500 gives 3, with 2400
    // or 0 gives 2. AM and FM below treat it the same way.
    if (token == QLatin1String("CW") || token == QLatin1String("CWR"))
        return passbandHz > 0 && passbandHz <= kCwNarrowMaxHz ? 3 : 2;
    if (token == QLatin1String("AM") || token == QLatin1String("AMS") || token == QLatin1String("SAM"))
        return passbandHz > 0 && passbandHz < kAmWideMinHz ? 5 : 4;
    if (token == QLatin1String("FM"))
        return passbandHz > 0 && passbandHz < kFmWideMinHz ? 7 : 6;
    if (token == QLatin1String("WFM"))
        return 6;
    if (token == QLatin1String("RTTY"))
        return 8;
    if (token == QLatin1String("RTTYR"))
        return 9;
    if (token == QLatin1String("PKTLSB") || token == QLatin1String("LSB-D"))
        return 10;
    if (token == QLatin1String("PKTFM") || token == QLatin1String("FM-D"))
        return 11;
    return std::nullopt;
}

// The CW, AM and FM widths must stay on the matching side of the limits in rblModeFor, so that a
// mode reads back as the same code: 5 becomes AM with 3000, which is below 6000 and returns 5.
// Modes with passband 0 are told apart by token alone.
std::optional<HamlibMode> hamlibModeFor(int rblMode)
{
    switch (rblMode) {
    case 0:
        return HamlibMode{QStringLiteral("LSB"), 0};
    case 1:
        return HamlibMode{QStringLiteral("USB"), 0};
    case 2:
        return HamlibMode{QStringLiteral("CW"), 2400};
    case 3:
        return HamlibMode{QStringLiteral("CW"), 500};
    case 4:
        return HamlibMode{QStringLiteral("AM"), 6000};
    case 5:
        return HamlibMode{QStringLiteral("AM"), 3000};
    case 6:
        return HamlibMode{QStringLiteral("FM"), 15000};
    case 7:
        return HamlibMode{QStringLiteral("FM"), 10000};
    case 8:
        return HamlibMode{QStringLiteral("RTTY"), 0};
    case 9:
        return HamlibMode{QStringLiteral("RTTYR"), 0};
    case 10:
        return HamlibMode{QStringLiteral("PKTLSB"), 0};
    case 11:
        return HamlibMode{QStringLiteral("PKTFM"), 0};
    default:
        return std::nullopt;
    }
}

bool isKnownModeToken(const QString &token)
{
    // Built once, on the first call, then reused. The match is exact and case-sensitive.
    static const QStringList tokens = {
        QStringLiteral("LSB"),    QStringLiteral("USB"),   QStringLiteral("CW"),    QStringLiteral("CWR"),
        QStringLiteral("AM"),     QStringLiteral("AMS"),   QStringLiteral("SAM"),   QStringLiteral("FM"),
        QStringLiteral("WFM"),    QStringLiteral("RTTY"),  QStringLiteral("RTTYR"), QStringLiteral("PKTLSB"),
        QStringLiteral("PKTUSB"), QStringLiteral("PKTFM"),
    };
    return tokens.contains(token);
}

std::optional<int> filterForPassband(int passbandHz)
{
    std::optional<int> best;
    int bestDistance = 0;
    for (int code = 0; code < int(std::size(kFilterWidths)); ++code) {
        const int width = kFilterWidths[code];
        const int distance = std::abs(passbandHz - width);
        // A width qualifies when it is off by at most a tenth of the nominal value, tested in
        // integers. 2200 lies 200 from both 2400 and 2000 and passes both; the strict comparison
        // then keeps the earlier code, 0. 1000 fits nothing and gives nullopt.
        if (distance * 10 <= width && (!best || distance < bestDistance)) {
            best = code;
            bestDistance = distance;
        }
    }
    return best;
}

// Each width returned here maps back to its own code in filterForPassband, at distance 0.
std::optional<int> passbandForFilter(int rblFilter)
{
    if (rblFilter < 0 || rblFilter >= int(std::size(kFilterWidths)))
        return std::nullopt;
    return kFilterWidths[rblFilter];
}

std::optional<int> rblVfoFor(const QString &token)
{
    // The dummy and several backends answer Main/Sub for the two VFOs of a single receiver.
    if (token == QLatin1String("VFOA") || token == QLatin1String("Main") || token == QLatin1String("MainA"))
        return 0;
    if (token == QLatin1String("VFOB") || token == QLatin1String("Sub") || token == QLatin1String("MainB"))
        return 1;
    if (token == QLatin1String("MEM"))
        return 2;
    return std::nullopt;
}

std::optional<QString> vfoTokenFor(int rblVfo)
{
    switch (rblVfo) {
    case 0:
        return QStringLiteral("VFOA");
    case 1:
        return QStringLiteral("VFOB");
    case 2:
        return QStringLiteral("MEM");
    default:
        return std::nullopt;
    }
}

// For example, -20 gives 34 / 6, rounded down to 5. Readings above S9 stay at 9, so the decibels
// over S9 are lost here.
int sUnitsForStrength(int dbOverS9)
{
    // S9 is 0 dB and every S unit below it 6 dB less; S0 at -54 dB and below.
    const int units = int(std::floor((dbOverS9 + 54) / 6.0));
    return qBound(0, units, 9);
}

// -1 is a valid shift, so an unknown token has to be reported as nullopt rather than as a negative
// number.
std::optional<int> rblRptFor(const QString &shift)
{
    if (shift == QLatin1String("+"))
        return 1;
    if (shift == QLatin1String("-"))
        return -1;
    if (shift == QLatin1String("None"))
        return 0;
    return std::nullopt;
}

std::optional<QString> rptTokenFor(int rblRpt)
{
    switch (rblRpt) {
    case 1:
        return QStringLiteral("+");
    case -1:
        return QStringLiteral("-");
    case 0:
        return QStringLiteral("None");
    default:
        return std::nullopt;
    }
}

// The position in the table is the error number without its sign, so entries must keep their
// order.
QString errorText(int rprt)
{
    static const char *const texts[] = {
        "success",
        "invalid parameter",
        "invalid configuration",
        "out of memory",
        "not implemented",
        "rig timed out",
        "I/O error",
        "internal hamlib error",
        "protocol error",
        "rejected by the rig",
        "performed, argument truncated",
        "not available",
        "VFO not targetable",
        "bus error",
        "bus collision",
        "invalid argument",
        "invalid VFO",
        "argument out of range",
        "deprecated",
        "security error",
        "rig not powered on",
    };
    // Either sign finds the same text, while the message shows the number as received: -5 gives
    // "RPRT -5, rig timed out". Numbers past the table, such as -21, are shown without text.
    const int code = std::abs(rprt);
    if (code < int(std::size(texts)))
        return QStringLiteral("RPRT %1, %2").arg(rprt).arg(QLatin1String(texts[code]));
    return QStringLiteral("RPRT %1").arg(rprt);
}

} // namespace HamlibTables
