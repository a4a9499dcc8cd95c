// SPDX-License-Identifier: GPL-3.0-or-later
// The rig side of rigbus-hamlib, without a bus: RigSync against hamlib's dummy rig behind a real
// rigctld. The pure tables have a test of their own (tst_hamlib_tables), free of the rig's set-up.
#include "LogCapture.h"
#include "RigSync.h"
#include "RigctldProcess.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

// A ceiling in milliseconds for each wait; a test that succeeds goes on as soon as its condition
// holds.
constexpr int kWait = 10000;

// The retry delays are kept short so that a test which waits for several failed attempts ends well
// within kWait.
RigSync::Options optionsFor(quint16 port, int intervalMs = 50)
{
    RigSync::Options options;
    options.host = u"127.0.0.1"_s;
    options.port = port;
    options.intervalMs = intervalMs;
    options.firstRetryMs = 50;
    options.maxRetryMs = 400;
    return options;
}

// Waits until `cycles` more poll cycles have completed.
bool waitCycles(RigSync &sync, int cycles)
{
    // The spy is created here, so cycles finished before the call do not count. The first one
    // counted may have begun earlier, which is why callers ask for two when they need a reading
    // taken wholly after a change. On a timeout the result is false, so callers wrap the call in
    // QVERIFY.
    QSignalSpy spy(&sync, &RigSync::cycleFinished);
    return QTest::qWaitFor([&] { return spy.count() >= cycles; }, kWait);
}

} // namespace

// Tests work in two directions: they turn the rig's knobs with rigctl and look at RigSync's
// values, or send a request to RigSync and ask the rig what became of it. Most share the one
// rigctld and the one RigSync made in initTestCase(). Tests that kill or freeze rigctld, start it
// with other arguments or need another interval create their own objects, so the shared pair stays
// connected for the tests that follow.
class TestHamlibCore : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void rigChangesShowUpWithinTwoCycles_data();
    void rigChangesShowUpWithinTwoCycles();
    void requestsReachTheRig_data();
    void requestsReachTheRig();
    void everyModeCodeSurvivesTheRig_data();
    void everyModeCodeSurvivesTheRig();
    void splitAndTxFrequency();
    void refusedRequestsAreLoggedOnceAndChangeNothing_data();
    void refusedRequestsAreLoggedOnceAndChangeNothing();
    void refreshReadsEverythingAfresh();
    void catFollowsRigctldAbsentKilledAndRestarted();
    void requestLostWithTheConnectionIsNeverResent();
    void rigctldInVfoMode();
    void pollingKeepsItsPace();

private:
    std::unique_ptr<RigctldProcess> m_rig;
    // Declared after m_rig and so destroyed before it: the poller goes away while its rigctld is
    // still there.
    std::unique_ptr<RigSync> m_sync;
};

void TestHamlibCore::initTestCase()
{
    m_rig = std::make_unique<RigctldProcess>();
    QVERIFY2(m_rig->start(), qPrintable(m_rig->error()));
    // RigSync needs the port, which is taken from the rigctld started just above. The wait for
    // catOn() then lets the tests assume a working connection.
    m_sync = std::make_unique<RigSync>(optionsFor(m_rig->port()));
    m_sync->start();
    QTRY_VERIFY_WITH_TIMEOUT(m_sync->catOn(), kWait);
}

void TestHamlibCore::init()
{
    // Every rig test starts from the same dummy: receiving on VFO A, no split, USB at 14.074 MHz.
    if (m_rig && m_rig->isRunning()) {
        // The VFO comes before split, frequency and mode, as these act on the current VFO. LOCK is
        // cleared because a row of requestsReachTheRig() sets it. Memory channel, repeater shift,
        // clarifier and tuner are not reset, so a test that depends on one of them must set it
        // itself.
        m_rig->rigctl({u"T"_s, u"0"_s, u"V"_s, u"VFOA"_s, u"S"_s, u"0"_s, u"VFOA"_s, u"F"_s, u"14074000"_s,
                       u"M"_s, u"USB"_s, u"2400"_s, u"U"_s, u"LOCK"_s, u"0"_s});
    }
}

// Frequencies go in as Hz and come out as MHz, and the band is a code: 1840000 gives 1.84 and band
// 1, 51510000 gives 51.51 and band 10. Outside the known bands, as at 5.3 or 144 MHz, the band is
// 0. The filter code follows the width: 2400 gives 0, 2000 gives 1, 500 gives 2 and 6000 gives 4.
void TestHamlibCore::rigChangesShowUpWithinTwoCycles_data()
{
    QTest::addColumn<QStringList>("knobs");
    QTest::addColumn<double>("freq");
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("band");
    QTest::addColumn<int>("filter");

    QTest::newRow("20 m USB") << QStringList{u"F"_s, u"14250000"_s, u"M"_s, u"USB"_s, u"2400"_s} << 14.25 << 1
                              << 5 << 0;
    QTest::newRow("40 m CW narrow") << QStringList{u"F"_s, u"7030000"_s, u"M"_s, u"CW"_s, u"500"_s} << 7.03
                                    << 3 << 3 << 2;
    QTest::newRow("160 m LSB") << QStringList{u"F"_s, u"1840000"_s, u"M"_s, u"LSB"_s, u"2000"_s} << 1.84 << 0
                               << 1 << 1;
    QTest::newRow("10 m AM") << QStringList{u"F"_s, u"29000000"_s, u"M"_s, u"AM"_s, u"6000"_s} << 29.0 << 4
                             << 9 << 4;
    QTest::newRow("6 m FM") << QStringList{u"F"_s, u"51510000"_s, u"M"_s, u"FM"_s, u"15000"_s} << 51.51 << 6
                            << 10 << 0;
    QTest::newRow("60 m has no band")
        << QStringList{u"F"_s, u"5300000"_s, u"M"_s, u"USB"_s, u"2400"_s} << 5.3 << 1 << 0 << 0;
    QTest::newRow("2 m has no band") << QStringList{u"F"_s, u"144000000"_s, u"M"_s, u"FM"_s, u"15000"_s}
                                     << 144.0 << 6 << 0 << 0;
}

void TestHamlibCore::rigChangesShowUpWithinTwoCycles()
{
    QFETCH(QStringList, knobs);
    QFETCH(double, freq);
    QFETCH(int, mode);
    QFETCH(int, band);
    QFETCH(int, filter);

    m_rig->rigctl(knobs);
    // A cycle already under way may have read part of the old state; the next one cannot have.
    QVERIFY(waitCycles(*m_sync, 2));
    // One copy is taken for all the comparisons, so they describe the same moment even if another
    // poll follows.
    const QVariantMap values = m_sync->values();
    QCOMPARE(values.value(u"Freq"_s).toDouble(), freq);
    QCOMPARE(values.value(u"Band"_s).toInt(), band);
    QCOMPARE(values.value(u"Mode"_s).toInt(), mode);
    // The last knob is the passband width. For the FM rows with 15000 Hz the filter is not
    // compared, so the 0 in their last column has no effect.
    if (filter >= 0 && knobs.last() != u"15000"_s)
        QCOMPARE(values.value(u"Filter"_s).toInt(), filter);
    // init() has switched split off, so the rig transmits where it receives.
    QCOMPARE(values.value(u"TXFreq"_s).toDouble(), freq);
    QCOMPARE(values.value(u"CAT"_s).toInt(), 1);
    QCOMPARE(values.value(u"Transceiver"_s).toString(), u"Hamlib Dummy"_s);
}

// A request is a word followed by its numbers, taken apart by requestsReachTheRig(). Units differ:
// freq is in MHz, while rpt, clar and updown are in kHz, so 7.074 becomes 7074000 Hz and a
// clarifier of 0.5 becomes 500 Hz. The relative rows count from init()'s 14074000 Hz: -74 leads to
// 14000000.
void TestHamlibCore::requestsReachTheRig_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QStringList>("readBack");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("frequency") << u"freq 7.074"_s << QStringList{u"f"_s} << QStringList{u"7074000"_s};
    QTest::newRow("mode LSB") << u"mode 0"_s << QStringList{u"m"_s} << QStringList{u"LSB"_s, u"2400"_s};
    QTest::newRow("mode CW narrow") << u"mode 3"_s << QStringList{u"m"_s} << QStringList{u"CW"_s, u"500"_s};
    // Only the width is asked for. The rig takes mode and width together, so USB has to come from
    // the last reading.
    QTest::newRow("filter 500 keeps the mode")
        << u"filter 2"_s << QStringList{u"m"_s} << QStringList{u"USB"_s, u"500"_s};
    QTest::newRow("PTT on") << u"ptt 1"_s << QStringList{u"t"_s} << QStringList{u"1"_s};
    // The rig reports its second VFO as Sub here, although the split row below names it VFOB.
    QTest::newRow("VFO B") << u"vfo 1"_s << QStringList{u"v"_s} << QStringList{u"Sub"_s};
    QTest::newRow("split on, transmit on B")
        << u"split 1"_s << QStringList{u"s"_s} << QStringList{u"1"_s, u"VFOB"_s};
    QTest::newRow("memory channel") << u"memory 5"_s << QStringList{u"e"_s} << QStringList{u"5"_s};
    QTest::newRow("repeater 600 kHz down")
        << u"rpt 600 -1"_s << QStringList{u"r"_s, u"o"_s} << QStringList{u"-"_s, u"600000"_s};
    // The receive offset is read back with j and its switch is the function RIT; the transmit
    // offset in the next row uses z and XIT. Both the offset and the switch must be right.
    QTest::newRow("clarifier RX +0.5 kHz")
        << u"clar 0.5 1 0"_s << QStringList{u"j"_s, u"u"_s, u"RIT"_s} << QStringList{u"500"_s, u"1"_s};
    QTest::newRow("clarifier TX -0.3 kHz")
        << u"clar -0.3 0 1"_s << QStringList{u"z"_s, u"u"_s, u"XIT"_s} << QStringList{u"-300"_s, u"1"_s};
    QTest::newRow("tuner on") << u"tuner 1"_s << QStringList{u"u"_s, u"TUNER"_s} << QStringList{u"1"_s};
    QTest::newRow("dial locked") << u"dial 1"_s << QStringList{u"u"_s, u"LOCK"_s} << QStringList{u"1"_s};
    QTest::newRow("up 5 kHz") << u"updown 5"_s << QStringList{u"f"_s} << QStringList{u"14079000"_s};
    QTest::newRow("down 74 kHz") << u"updown -74"_s << QStringList{u"f"_s} << QStringList{u"14000000"_s};
    QTest::newRow("band 40 m") << u"band 3"_s << QStringList{u"f"_s} << QStringList{u"7030000"_s};
    QTest::newRow("band 6 m") << u"band 10"_s << QStringList{u"f"_s} << QStringList{u"50090000"_s};
}

void TestHamlibCore::requestsReachTheRig()
{
    QFETCH(QString, request);
    QFETCH(QStringList, readBack);
    QFETCH(QStringList, expected);

    // init() has just changed the rig behind the bridge's back: let it see that first, as the
    // filter request builds on the mode it last read.
    QVERIFY(waitCycles(*m_sync, 2));
    // Created after the wait, so that messages from before the request are not counted.
    LogCapture log;
    const QStringList words = request.split(u' ');
    const QString what = words.first();
    // A number missing from the row gives an empty word, which converts to 0.
    auto arg = [&](int i) { return words.value(i).toDouble(); };
    if (what == u"freq")
        m_sync->requestFreq(arg(1));
    else if (what == u"mode")
        m_sync->requestMode(int(arg(1)));
    else if (what == u"filter")
        m_sync->requestFilter(int(arg(1)));
    else if (what == u"ptt")
        m_sync->requestPtt(int(arg(1)));
    else if (what == u"vfo")
        m_sync->requestVfo(int(arg(1)));
    else if (what == u"split")
        m_sync->requestSplit(int(arg(1)));
    else if (what == u"memory")
        m_sync->requestMemory(int(arg(1)));
    else if (what == u"rpt")
        m_sync->requestRpt(int(arg(1)), int(arg(2)));
    else if (what == u"clar")
        m_sync->requestClarifier(arg(1), int(arg(2)), int(arg(3)));
    else if (what == u"tuner")
        m_sync->requestTuner(int(arg(1)));
    else if (what == u"dial")
        m_sync->requestDial(int(arg(1)));
    else if (what == u"updown")
        m_sync->requestUpDown(int(arg(1)));
    else if (what == u"band")
        m_sync->requestBand(int(arg(1)));
    else
        QFAIL("unknown request in the table");

    // The rig itself is asked, not RigSync, so the row cannot pass on a value that was merely
    // noted and never sent. The answer must match in full, width included.
    QTRY_COMPARE_WITH_TIMEOUT(m_rig->rigctl(readBack), expected, kWait);
    QCOMPARE(log.count(QtWarningMsg, u"not carried out"_s), 0);
}

void TestHamlibCore::everyModeCodeSurvivesTheRig_data()
{
    QTest::addColumn<int>("mode");
    // The twelve codes from 0 to 11 each get a row.
    for (int mode = 0; mode <= 11; ++mode)
        QTest::addRow("mode %d", mode) << mode;
}

void TestHamlibCore::everyModeCodeSurvivesTheRig()
{
    QFETCH(int, mode);
    // The code goes out as a hamlib mode and width, and the next polls turn the rig's answer back
    // into a code. Two codes that reached the rig as the same mode and width could not both come
    // back, so 3, for example, is sent as CW with 500 Hz.
    m_sync->requestMode(mode);
    QTRY_COMPARE_WITH_TIMEOUT(m_sync->values().value(u"Mode"_s).toInt(), mode, kWait);
}

void TestHamlibCore::splitAndTxFrequency()
{
    // Split is requested before the transmit frequency, so that 14.2 has a transmit side of its
    // own to go to. If it landed on the receiving VFO, the check of Freq below would fail.
    m_sync->requestSplit(1);
    m_sync->requestTXFreq(14.2);
    QTRY_COMPARE_WITH_TIMEOUT(m_sync->values().value(u"Split"_s).toInt(), 1, kWait);
    QTRY_COMPARE_WITH_TIMEOUT(m_sync->values().value(u"TXFreq"_s).toDouble(), 14.2, kWait);
    QCOMPARE(m_sync->values().value(u"Freq"_s).toDouble(), 14.074);

    // Back to simplex: the rig transmits where it receives again.
    m_sync->requestSplit(0);
    QTRY_COMPARE_WITH_TIMEOUT(m_sync->values().value(u"TXFreq"_s).toDouble(), 14.074, kWait);
    QCOMPARE(m_rig->rigctl({u"s"_s}).value(0), u"0"_s);
}

void TestHamlibCore::refusedRequestsAreLoggedOnceAndChangeNothing_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("logged");

    QTest::newRow("frequency not a number")
        << u"freq nan"_s << u"SetFreq nan not carried out: not a frequency"_s;
    QTest::newRow("negative frequency") << u"freq -7"_s << u"SetFreq -7 not carried out"_s;
    QTest::newRow("unknown mode code") << u"mode 99"_s << u"SetMode 99 not carried out: no hamlib mode"_s;
    QTest::newRow("PTT 2") << u"ptt 2"_s << u"SetPTT 2 not carried out"_s;
    QTest::newRow("band 11") << u"band 11"_s << u"SetBand 11 not carried out"_s;
    // Here the command does go out and the rig turns it down, so the message quotes the command
    // that was refused.
    QTest::newRow("the rig refuses channel 1500")
        << u"memory 1500"_s << u"SetMemory 1500 not carried out: the rig refused \"set_mem 1500\""_s;
}

void TestHamlibCore::refusedRequestsAreLoggedOnceAndChangeNothing()
{
    QFETCH(QString, request);
    QFETCH(QString, logged);

    // The values must already show what init() set. Otherwise a late reading of that reset would
    // look like a change made by the refused request.
    QVERIFY(waitCycles(*m_sync, 2));
    const QVariantMap before = m_sync->values();
    LogCapture log;
    const QStringList words = request.split(u' ');
    if (words[0] == u"freq")
        m_sync->requestFreq(words[1].toDouble());
    else if (words[0] == u"mode")
        m_sync->requestMode(words[1].toInt());
    else if (words[0] == u"ptt")
        m_sync->requestPtt(words[1].toInt());
    else if (words[0] == u"band")
        m_sync->requestBand(words[1].toInt());
    else if (words[0] == u"memory")
        m_sync->requestMemory(words[1].toInt());

    // The expected text is meant literally, so characters with a meaning in regular expressions
    // are escaped.
    const QRegularExpression pattern(QRegularExpression::escape(logged));
    QTRY_COMPARE_WITH_TIMEOUT(log.count(QtWarningMsg, pattern), 1, kWait);
    // Three more polls give a repeated message the chance to appear before the count is taken
    // again.
    QVERIFY(waitCycles(*m_sync, 3));
    QCOMPARE(log.count(QtWarningMsg, pattern), 1);
    // The pattern matches any warning that is not empty, so this also rules out a second message
    // with different words.
    QCOMPARE(log.count(QtWarningMsg, u"."_s), 1);
    // Three queries give four answers, because m returns the mode and its width.
    QCOMPARE(m_rig->rigctl({u"f"_s, u"m"_s, u"t"_s}),
             (QStringList{u"14074000"_s, u"USB"_s, u"2400"_s, u"0"_s}));
    const QVariantMap after = m_sync->values();
    for (const QString &name : {u"Freq"_s, u"Mode"_s, u"PTT"_s, u"Band"_s, u"Memory"_s})
        QCOMPARE(after.value(name), before.value(name));
}

void TestHamlibCore::refreshReadsEverythingAfresh()
{
    // Memory, clarifier and the like are read about once a second; a refresh reads them now.
    RigSync::Options options = optionsFor(m_rig->port(), 100);
    // A RigSync of its own on the shared rigctld, with a longer interval, so that the slow values
    // are not read by chance just after the change.
    RigSync slow(options);
    slow.start();
    QTRY_VERIFY_WITH_TIMEOUT(slow.catOn(), kWait);
    QVERIFY(waitCycles(slow, 1));
    m_rig->rigctl({u"E"_s, u"7"_s, u"R"_s, u"+"_s});

    bool done = false;
    slow.refresh([&] { done = true; });
    // The callback must not run inside refresh() itself; it is due once the fresh readings are in.
    QVERIFY(!done);
    QTRY_VERIFY_WITH_TIMEOUT(done, kWait);
    // Compared without a wait: by the time the callback runs, the new values must be in place.
    QCOMPARE(slow.values().value(u"Memory"_s).toInt(), 7);
    QCOMPARE(slow.values().value(u"RPT"_s).toInt(), 1);
    // init() does not reset these two, so they are put back here.
    m_rig->rigctl({u"E"_s, u"0"_s, u"R"_s, u"0"_s});
}

void TestHamlibCore::catFollowsRigctldAbsentKilledAndRestarted()
{
    RigctldProcess rig;
    QVERIFY2(rig.start(), qPrintable(rig.error()));
    rig.kill(); // keeps the port: rigctld is absent when the bridge starts

    LogCapture log;
    RigSync sync(optionsFor(rig.port()));
    QList<int> cat;
    // Connected before start(), so that the first change is recorded as well. The list of names
    // tells which values changed, and CAT is noted only when it is among them.
    connect(&sync, &RigSync::valuesChanged, this, [&](const QStringList &names) {
        if (names.contains(u"CAT"_s))
            cat << sync.values().value(u"CAT"_s).toInt();
    });
    sync.start();
    QTRY_VERIFY_WITH_TIMEOUT(sync.failedAttempts() >= 3, kWait);
    QCOMPARE(sync.values().value(u"CAT"_s).toInt(), 0);
    // At least three attempts have failed by now, yet there is one warning: it is given once for
    // the whole absence and not for each attempt.
    QCOMPARE(log.count(QtWarningMsg, u"cannot reach rigctld"_s), 1);

    QVERIFY2(rig.start(), qPrintable(rig.error()));
    QTRY_VERIFY_WITH_TIMEOUT(sync.catOn(), kWait);
    rig.rigctl({u"F"_s, u"3573000"_s});
    QTRY_COMPARE_WITH_TIMEOUT(sync.values().value(u"Band"_s).toInt(), 2, kWait);

    // The failures are counted from here, so the wait below asks for three new ones whatever the
    // counter already holds.
    const int failedBefore = sync.failedAttempts();
    rig.kill();
    QTRY_COMPARE_WITH_TIMEOUT(sync.values().value(u"CAT"_s).toInt(), 0, kWait);
    QTRY_VERIFY_WITH_TIMEOUT(sync.failedAttempts() >= failedBefore + 3, kWait);
    QCOMPARE(log.count(QtWarningMsg, u"lost rigctld"_s), 1);
    // The last values read stay while the rig is away.
    QCOMPARE(sync.values().value(u"Band"_s).toInt(), 2);

    QVERIFY2(rig.start(), qPrintable(rig.error()));
    QTRY_VERIFY_WITH_TIMEOUT(sync.catOn(), kWait);
    // RigSync has connected twice by now, but just one such message may have been logged since the
    // start of the capture.
    QCOMPARE(log.count(QtInfoMsg, u"reachable again"_s), 1);
    // A restarted dummy starts afresh; the values follow it and then whatever is set on it.
    rig.rigctl({u"F"_s, u"21074000"_s});
    QTRY_COMPARE_WITH_TIMEOUT(sync.values().value(u"Freq"_s).toDouble(), 21.074, kWait);
    QCOMPARE(sync.values().value(u"Band"_s).toInt(), 7);
    // The CAT of 0 before the first connection is not reported as a change, so the list begins
    // with 1 and has one entry for each turn after that.
    QCOMPARE(cat, (QList<int>{1, 0, 1}));
}

void TestHamlibCore::requestLostWithTheConnectionIsNeverResent()
{
    RigctldProcess rig;
    QVERIFY2(rig.start(), qPrintable(rig.error()));
    RigSync sync(optionsFor(rig.port()));
    sync.start();
    QTRY_VERIFY_WITH_TIMEOUT(sync.catOn(), kWait);
    QVERIFY(waitCycles(sync, 1));

    // rigctld hangs with the request queued or on the wire, then dies: the request's fate is unknown.
    LogCapture log;
    // The order matters: rigctld must stop answering before the request is made, and die after it,
    // so that no reply can settle what became of the request.
    rig.freeze();
    sync.requestFreq(7.2);
    rig.kill();
    QTRY_COMPARE_WITH_TIMEOUT(sync.values().value(u"CAT"_s).toInt(), 0, kWait);
    // Checked without a wait, so the message has to be out by the time CAT has gone to 0.
    QCOMPARE(log.count(QtWarningMsg, u"SetFreq 7.2 not carried out: .* it is not sent again"_s), 1);

    // A fresh rigctld must not receive it: the dummy stays at its start frequency.
    QVERIFY2(rig.start(), qPrintable(rig.error()));
    QTRY_VERIFY_WITH_TIMEOUT(sync.catOn(), kWait);
    // Three full cycles would give a request that had been kept the time to go out; the rig would
    // then show 7200000 instead of 145000000.
    QVERIFY(waitCycles(sync, 3));
    QCOMPARE(rig.rigctl({u"f"_s}), QStringList{u"145000000"_s});
    QCOMPARE(sync.values().value(u"Freq"_s).toDouble(), 145.0);
}

void TestHamlibCore::rigctldInVfoMode()
{
    RigctldProcess rig;
    // With -o rigctld expects a VFO argument in commands such as set_freq, so RigSync has to word
    // them differently. The argument is set before start(), as it belongs to the command line.
    rig.setExtraArgs({u"-o"_s});
    QVERIFY2(rig.start(), qPrintable(rig.error()));
    RigSync sync(optionsFor(rig.port()));
    sync.start();
    QTRY_VERIFY_WITH_TIMEOUT(sync.catOn(), kWait);
    sync.requestFreq(18.1);
    QTRY_COMPARE_WITH_TIMEOUT(sync.values().value(u"Band"_s).toInt(), 6, kWait);
    QCOMPARE(sync.values().value(u"Freq"_s).toDouble(), 18.1);
}

void TestHamlibCore::pollingKeepsItsPace()
{
    // Never faster than the interval, however quickly rigctld answers.
    QSignalSpy cycles(m_sync.get(), &RigSync::cycleFinished);
    // Starts the clock just after a cycle has ended, so the time measured is not shortened by a
    // cycle already under way.
    QVERIFY(cycles.wait(kWait));
    QElapsedTimer clock;
    clock.start();
    const int first = cycles.count();
    QTRY_VERIFY_WITH_TIMEOUT(cycles.count() >= first + 10, kWait);
    // With ten more cycles at 50 ms, the check below asks for at least (10 - 1) * 50 * 0.9 = 405
    // ms. One interval is left out as slack for where the clock started.
    const int interval = m_sync->options().intervalMs;
    // Qt's coarse timers may fire up to 5 % early.
    QVERIFY2(clock.elapsed() >= qint64((cycles.count() - first - 1) * interval * 0.9),
             qPrintable(u"%1 cycles in %2 ms"_s.arg(cycles.count() - first).arg(clock.elapsed())));
}

// Provides a QCoreApplication, whose event loop the timers, sockets and waits here depend on,
// without needing a display.
QTEST_GUILESS_MAIN(TestHamlibCore)
#include "tst_hamlib_core.moc"
