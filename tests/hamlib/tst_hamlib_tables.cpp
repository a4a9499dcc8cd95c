// SPDX-License-Identifier: GPL-3.0-or-later
// rigbus-hamlib's translation tables on their own: pure functions, so no rigctld is started and
// every row costs nothing but the lookup.
#include "HamlibTables.h"

#include <QTest>
#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace {

// The lowest and highest edge any IARU region gives each band, written out here rather than taken
// from the code so that a wrong table there cannot agree with itself.
struct BandEdges
{
    // The number expected from bandForFrequency(), which keeps 0 for "no band"; that is why the
    // rows here start at 1.
    int band;
    const char *name;
    double low;
    double high;
};

// Both edges belong to the band, and no two rows touch or overlap. The generated rows rely on
// that: a hertz outside one band must not land in its neighbour.
constexpr BandEdges kBandEdges[] = {
    {1, "160 m", 1.8, 2.0},   {2, "80 m", 3.5, 4.0},     {3, "40 m", 7.0, 7.3},
    {4, "30 m", 10.1, 10.15}, {5, "20 m", 14.0, 14.35},  {6, "17 m", 18.068, 18.168},
    {7, "15 m", 21.0, 21.45}, {8, "12 m", 24.89, 24.99}, {9, "10 m", 28.0, 29.7},
    {10, "6 m", 50.0, 54.0},
};

} // namespace

// Each test slot is fed by the _data slot of the same name, which QTest calls first and then runs
// the test once per row. Lookups that may find nothing return an optional, and the tests fold an
// empty one into -1 so that a single comparison covers both outcomes.
class TestHamlibTables : public QObject
{
    Q_OBJECT

private slots:
    void bandForFrequency_data();
    void bandForFrequency();
    void callingFrequencyLiesInsideItsBand_data();
    void callingFrequencyLiesInsideItsBand();
    void noCallingFrequencyOutsideTheBands_data();
    void noCallingFrequencyOutsideTheBands();
    void modeFromRig_data();
    void modeFromRig();
    void filterFromPassband_data();
    void filterFromPassband();
    void sUnits_data();
    void sUnits();
};

void TestHamlibTables::bandForFrequency_data()
{
    QTest::addColumn<double>("mhz");
    QTest::addColumn<int>("band");

    for (const BandEdges &edge : kBandEdges) {
        QTest::addRow("band %d low edge", edge.band) << edge.low << edge.band;
        QTest::addRow("band %d high edge", edge.band) << edge.high << edge.band;
        // The step of 0.000001 MHz is one hertz. For band 5, 14.0 and 14.35 give 5 while 13.999999
        // and 14.350001 give 0, so a table that is off by the smallest tuning step shows.
        QTest::addRow("below band %d", edge.band) << edge.low - 0.000001 << 0;
        QTest::addRow("above band %d", edge.band) << edge.high + 0.000001 << 0;
    }
    QTest::newRow("20 m FT8") << 14.074 << 5;
    QTest::newRow("80 m, region 2 phone") << 3.9 << 2;
    QTest::newRow("40 m, region 2 top") << 7.25 << 3;
    QTest::newRow("60 m") << 5.3 << 0;
    QTest::newRow("2 m") << 144.0 << 0;
    QTest::newRow("broadcast") << 6.0 << 0;
    QTest::newRow("zero") << 0.0 << 0;
    QTest::newRow("negative") << -14.074 << 0;
    // NaN makes every ordered comparison false, so a lookup that only rules out values below the
    // low edge or above the high one would let it through as a band.
    QTest::newRow("not a number") << std::nan("") << 0;
    QTest::newRow("infinite") << HUGE_VAL << 0;
}

void TestHamlibTables::bandForFrequency()
{
    QFETCH(double, mhz);
    QFETCH(int, band);
    QCOMPARE(HamlibTables::bandForFrequency(mhz), band);
}

void TestHamlibTables::callingFrequencyLiesInsideItsBand_data()
{
    QTest::addColumn<int>("band");
    QTest::addColumn<double>("low");
    QTest::addColumn<double>("high");

    for (const BandEdges &edge : kBandEdges)
        QTest::addRow("%d: %s", edge.band, edge.name) << edge.band << edge.low << edge.high;
}

// SetBand tunes the rig to this frequency: outside the band it would transmit where the operator
// has no licence, and on an edge half of the signal would be.
void TestHamlibTables::callingFrequencyLiesInsideItsBand()
{
    QFETCH(int, band);
    QFETCH(double, low);
    QFETCH(double, high);

    const std::optional<double> mhz = HamlibTables::callingFrequency(band);
    QVERIFY(mhz.has_value());
    // Both comparisons are strict, so a calling frequency on an edge fails. The check for a value
    // comes first because reading an empty optional is undefined; QVERIFY leaves the function when
    // it fails.
    QVERIFY2(*mhz > low && *mhz < high,
             qPrintable(u"%1 MHz is not inside %2-%3 MHz"_s.arg(*mhz).arg(low).arg(high)));
    // Once the rig is there, the bridge reads back the band that was asked for.
    QCOMPARE(HamlibTables::bandForFrequency(*mhz), band);
}

void TestHamlibTables::noCallingFrequencyOutsideTheBands_data()
{
    QTest::addColumn<int>("band");
    QTest::newRow("0, no band") << 0;
    QTest::newRow("-1") << -1;
    // Together with 0 this tests the direct neighbours of the valid range 1 to 10, where an index
    // that is off by one would still find a row.
    QTest::newRow("11, one past 6 m") << 11;
    QTest::newRow("144") << 144;
}

void TestHamlibTables::noCallingFrequencyOutsideTheBands()
{
    QFETCH(int, band);
    // No band has a negative frequency, so -1.0 can only stand for an empty result here.
    QCOMPARE(HamlibTables::callingFrequency(band).value_or(-1.0), -1.0);
}

void TestHamlibTables::modeFromRig_data()
{
    QTest::addColumn<QString>("token");
    QTest::addColumn<int>("passband");
    QTest::addColumn<int>("mode"); // -1: no Rigbus code

    QTest::newRow("LSB") << u"LSB"_s << 2400 << 0;
    QTest::newRow("USB") << u"USB"_s << 2400 << 1;
    // Data on USB shares code 1 with plain USB, whereas data on LSB and on FM have codes of their
    // own, 10 and 11, in the rows below.
    QTest::newRow("data USB reads as USB") << u"PKTUSB"_s << 3000 << 1;
    QTest::newRow("data USB, newer spelling") << u"USB-D"_s << 3000 << 1;
    QTest::newRow("CW wide") << u"CW"_s << 2400 << 2;
    // The limit itself counts as narrow: 1000 gives code 3 and 1001 gives code 2. For AM and FM
    // the rows only fix one width on each side of the limit, not the limit.
    QTest::newRow("CW at the narrow limit") << u"CW"_s << 1000 << 3;
    QTest::newRow("CW just above it") << u"CW"_s << 1001 << 2;
    QTest::newRow("CW reverse narrow") << u"CWR"_s << 250 << 3;
    QTest::newRow("AM wide") << u"AM"_s << 6000 << 4;
    QTest::newRow("AM narrow") << u"AM"_s << 3000 << 5;
    QTest::newRow("FM wide") << u"FM"_s << 15000 << 6;
    QTest::newRow("FM narrow") << u"FM"_s << 10000 << 7;
    QTest::newRow("wide FM") << u"WFM"_s << 230000 << 6;
    QTest::newRow("RTTY is FSK on LSB") << u"RTTY"_s << 500 << 8;
    QTest::newRow("reverse RTTY is FSK on USB") << u"RTTYR"_s << 500 << 9;
    QTest::newRow("data LSB") << u"PKTLSB"_s << 3000 << 10;
    QTest::newRow("data FM") << u"PKTFM"_s << 15000 << 11;
    QTest::newRow("data FM, dummy's spelling") << u"FM-D"_s << 15000 << 11;
    QTest::newRow("DSB has no code") << u"DSB"_s << 6000 << -1;
    QTest::newRow("empty") << QString() << 0 << -1;
}

void TestHamlibTables::modeFromRig()
{
    QFETCH(QString, token);
    QFETCH(int, passband);
    QFETCH(int, mode);
    QCOMPARE(HamlibTables::rblModeFor(token, passband).value_or(-1), mode);
}

void TestHamlibTables::filterFromPassband_data()
{
    QTest::addColumn<int>("passband");
    QTest::addColumn<int>("filter"); // -1: none

    QTest::newRow("2400") << 2400 << 0;
    QTest::newRow("2600 within 10 %") << 2600 << 0;
    QTest::newRow("2000") << 2000 << 1;
    // 2190 lies within 10 % of both widths: 190 from 2000 (200 allowed) and 210 from 2400 (240
    // allowed). The nearer one has to win, so a lookup that stops at the first match can fail
    // here.
    QTest::newRow("2190 nearer 2000") << 2190 << 1;
    QTest::newRow("2210 nearer 2400") << 2210 << 0;
    QTest::newRow("500") << 500 << 2;
    QTest::newRow("250") << 250 << 3;
    QTest::newRow("6000") << 6000 << 4;
    QTest::newRow("1000 maps nowhere") << 1000 << -1;
    QTest::newRow("15000 maps nowhere") << 15000 << -1;
    QTest::newRow("0") << 0 << -1;
}

void TestHamlibTables::filterFromPassband()
{
    QFETCH(int, passband);
    QFETCH(int, filter);
    QCOMPARE(HamlibTables::filterForPassband(passband).value_or(-1), filter);
}

void TestHamlibTables::sUnits_data()
{
    QTest::addColumn<int>("db");
    QTest::addColumn<int>("units");
    QTest::newRow("S9") << 0 << 9;
    QTest::newRow("S9+20") << 20 << 9;
    // A unit is 6 dB, rounded down: -24 dB is four units under S9 and gives 5, while -1 dB already
    // gives 8. Plain integer division of -1 by 6 yields 0 and would leave it at 9. The result
    // stays within 0 to 9 at both ends.
    QTest::newRow("just below S9") << -1 << 8;
    QTest::newRow("S5") << -24 << 5;
    QTest::newRow("S1") << -48 << 1;
    QTest::newRow("S0") << -54 << 0;
    QTest::newRow("far below") << -120 << 0;
}

void TestHamlibTables::sUnits()
{
    QFETCH(int, db);
    QFETCH(int, units);
    QCOMPARE(HamlibTables::sUnitsForStrength(db), units);
}

// No application object is created, which is enough as long as the tested functions need no event
// loop.
QTEST_APPLESS_MAIN(TestHamlibTables)
#include "tst_hamlib_tables.moc"
