// SPDX-License-Identifier: GPL-3.0-or-later
// The whole road from hamlib's dummy rig to Rigbus and back: a real rigctld, the rigbus-hamlib
// program, a private dbus-daemon that activates Rigbus from the build tree, hamlib's rigctl on
// the rig side and the rigbus command-line client on the bus side.
#include "PrivateBus.h"
#include "RigctldProcess.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <RbMan.h>
#include <RbManListener.h>
#include <Rigbus.h>
#include <RigbusHold.h>
#include <memory>
#include <signal.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// A ceiling in milliseconds, not a delay: the waiting macros go on as soon as their condition
// holds, so the full time is spent when something has failed.
constexpr int kWait = 15000;
// Adjacent string literals are joined by the compiler here, so the build must define
// TARN_BUILD_DIR as a quoted string.
const QString kBridge = QStringLiteral(TARN_BUILD_DIR "/rigbus-hamlib/rigbus-hamlib");
const QString kCli = QStringLiteral(TARN_BUILD_DIR "/rigbus/rigbus");

// Keeps the events in order of arrival, so that a test can check their sequence and not just their
// presence. An event without an override here leaves no trace in the list.
class EventLog : public RbManListener
{
public:
    QStringList events;
    void RaiseRefresh() override { events << u"RaiseRefresh"_s; }
    void OK() override { events << u"OK"_s; }
    void RaiseFreq() override { events << u"RaiseFreq"_s; }
};

} // namespace

// One bus, one rigctld and one bridge process serve the whole run; initTestCase() starts them and
// cleanupTestCase() stops the bridge. Tests turn a knob on one side, through rigctl or the
// command-line client, and poll the other side until the change arrives. Qt Test runs the slots in
// the order declared, so the two that kill a process come last, and each leaves the chain working
// again. init() resets part of the rig between rows, but nothing resets the bridge or its log.
class TestHamlibBridge : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void rigChangesReachRigbus_data();
    void rigChangesReachRigbus();
    void commandsReachTheRig_data();
    void commandsReachTheRig();
    void refreshRewritesEverythingThenOK();
    void refusedRequestLeavesTheRecordAndIsLoggedOnce();
    void noReadingMixesTwoVfos_data();
    void noReadingMixesTwoVfos();
    void modeInHamlibWordsReachesTheRig_data();
    void modeInHamlibWordsReachesTheRig();
    void rigctldKilledAndRestarted();
    void rigbusRestarted();

private:
    bool attach();
    QVariant value(const QString &name);
    QString runCli(const QStringList &args);
    int bridgeLines(const QString &text) const;

    std::unique_ptr<PrivateBus> m_bus;
    std::unique_ptr<RigctldProcess> m_rig;
    QProcess m_bridge;
    // Grows from the start of the bridge and is never cleared, so a count taken from it covers the
    // whole run and not just the current test.
    QString m_bridgeLog;
    RigbusHold m_rigbus;
    EventLog m_events;
};

void TestHamlibBridge::initTestCase()
{
    // The bus comes first because the bridge inherits its environment, and the rig second because
    // the bridge is given its port on the command line.
    m_bus = std::make_unique<PrivateBus>();
    QVERIFY2(m_bus->start(), qPrintable(m_bus->errorString()));
    m_bus->useAsSessionBus();

    m_rig = std::make_unique<RigctldProcess>();
    QVERIFY2(m_rig->start(), qPrintable(m_rig->error()));

    m_bridge.setProcessEnvironment(m_bus->processEnvironment());
    // With both channels merged, a message is found in the log whether the bridge wrote it to
    // stdout or to stderr.
    m_bridge.setProcessChannelMode(QProcess::MergedChannels);
    // This runs when the event loop does, so a test that expects a new line in m_bridgeLog has to
    // wait for it with a QTRY macro.
    connect(&m_bridge, &QProcess::readyRead, this, [this] {
        const QString text = QString::fromUtf8(m_bridge.readAll());
        m_bridgeLog += text;
        fputs(qPrintable(text), stderr);
    });
    m_bridge.start(kBridge, {u"--port"_s, QString::number(m_rig->port()), u"--interval"_s, u"100"_s});
    QVERIFY2(m_bridge.waitForStarted(), qPrintable(m_bridge.errorString()));

    QVERIFY(attach());
    // CAT turning 1 shows that the bridge has reached the rig and can write to the bus.
    // Transceiver is then compared without a wait, so it must be in the record no later than CAT.
    QTRY_COMPARE_WITH_TIMEOUT(value(u"CAT"_s).toInt(), 1, kWait);
    QCOMPARE(value(u"Transceiver"_s).toString(), u"Hamlib Dummy"_s);
}

void TestHamlibBridge::cleanupTestCase()
{
    // Members are destroyed in reverse order, m_events before m_rigbus, so the hold is given up
    // here while the listener it knows still exists.
    m_rigbus = RigbusHold();
    // terminate() sends SIGTERM, and a process that simply dies of it counts as crashed. The
    // checks therefore require the bridge to handle the signal and leave with exit code 0. The
    // block is skipped if the bridge never started.
    if (m_bridge.state() != QProcess::NotRunning) {
        m_bridge.terminate();
        QVERIFY(m_bridge.waitForFinished(kWait));
        QCOMPARE(m_bridge.exitStatus(), QProcess::NormalExit);
        QCOMPARE(m_bridge.exitCode(), 0);
    }
}

// Qt Test calls this before each data row, not just once per test function. The VFO is chosen
// before frequency and mode, as those apply to the current VFO. Split and repeater shift are left
// alone, so a row that sets them must undo it. The bridge learns of the reset at a later poll,
// which is why tests first wait for 14.074 or USB.
void TestHamlibBridge::init()
{
    if (m_rig->isRunning())
        m_rig->rigctl(
            {u"T"_s, u"0"_s, u"V"_s, u"VFOA"_s, u"F"_s, u"14074000"_s, u"M"_s, u"USB"_s, u"2400"_s});
}

// A connector and RbMan of this test process, also listening to the events.
bool TestHamlibBridge::attach()
{
    m_rigbus = holdRigbus(Rigbus::bus(), 5000);
    if (!m_rigbus)
        return false;
    // Emptied before the listener is registered, so that what it holds afterwards belongs to the
    // new connection.
    m_events.events.clear();
    return m_rigbus.man->Advise(&m_events).ok();
}

QVariant TestHamlibBridge::value(const QString &name)
{
    if (!m_rigbus.man)
        return QVariant();
    const auto result = m_rigbus.man->property(name);
    return result ? *result : QVariant();
}

QString TestHamlibBridge::runCli(const QStringList &args)
{
    QProcess cli;
    cli.setProcessEnvironment(m_bus->processEnvironment());
    cli.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Waits with the event loop running: this process listens to the events the call raises and
    // must answer Rigbus while the call is under way.
    QSignalSpy finished(&cli, &QProcess::finished);
    // The spy is already watching at this point, so a client that ends at once is not missed. One
    // that cannot be started never emits finished(), and the wait then runs to its limit.
    cli.start(kCli, args);
    // A successful call prints nothing, so failure must not look like an empty string: the text in
    // angle brackets makes the caller's comparison fail and shows which arguments were used.
    if (!finished.wait(kWait) || cli.exitCode() != 0)
        return u"<rigbus %1 failed>"_s.arg(args.join(u' '));
    return QString::fromUtf8(cli.readAllStandardOutput()).trimmed();
}

// The log arrives in chunks that may end in the middle of a line, so the joined text is split here
// and not each chunk. A line counts once, however often it contains the text.
int TestHamlibBridge::bridgeLines(const QString &text) const
{
    int n = 0;
    for (const QString &line : m_bridgeLog.split(u'\n'))
        n += line.contains(text) ? 1 : 0;
    return n;
}

// Knobs are in hamlib's units and the record in Rigbus's: F 3650000 is in Hz and has to appear as
// 3.65 MHz, mode 0 and band 2. No row uses 14.074 MHz, so the wait for the frequency cannot be met
// by what init() left behind.
void TestHamlibBridge::rigChangesReachRigbus_data()
{
    QTest::addColumn<QStringList>("knobs");
    QTest::addColumn<double>("freq");
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("band");

    QTest::newRow("80 m LSB") << QStringList{u"F"_s, u"3650000"_s, u"M"_s, u"LSB"_s, u"2400"_s} << 3.65 << 0
                              << 2;
    QTest::newRow("30 m CW") << QStringList{u"F"_s, u"10120000"_s, u"M"_s, u"CW"_s, u"500"_s} << 10.12 << 3
                             << 4;
    QTest::newRow("17 m RTTY") << QStringList{u"F"_s, u"18100000"_s, u"M"_s, u"RTTY"_s, u"500"_s} << 18.1 << 8
                               << 6;
    QTest::newRow("12 m USB") << QStringList{u"F"_s, u"24950000"_s, u"M"_s, u"USB"_s, u"2400"_s} << 24.95 << 1
                              << 8;
    QTest::newRow("60 m, no band") << QStringList{u"F"_s, u"5354000"_s, u"M"_s, u"USB"_s, u"2400"_s} << 5.354
                                   << 1 << 0;
}

void TestHamlibBridge::rigChangesReachRigbus()
{
    QFETCH(QStringList, knobs);
    QFETCH(double, freq);
    QFETCH(int, mode);
    QFETCH(int, band);

    m_rig->rigctl(knobs);
    // F and M are separate commands and a poll may fall between them, so frequency and mode are
    // awaited one after the other. QCOMPARE is fuzzy for doubles, so the conversion from Hz need
    // not be exact to the last bit.
    QTRY_COMPARE_WITH_TIMEOUT(value(u"Freq"_s).toDouble(), freq, kWait);
    QTRY_COMPARE_WITH_TIMEOUT(value(u"Mode"_s).toInt(), mode, kWait);
    QCOMPARE(value(u"Band"_s).toInt(), band);
    QCOMPARE(value(u"TXFreq"_s).toDouble(), freq);
    // What another program sees through the command-line client is the same.
    QCOMPARE(runCli({u"get"_s, u"Band"_s}), QString::number(band));
}

// The call is what the client sends, readBack the rigctl queries and expected their first answers.
// SetFreq takes MHz, so 21.074 becomes 21074000 Hz; SetRPT and UpDown take kHz, so 600 becomes
// 600000 Hz and -2 moves 14074000 to 14072000.
void TestHamlibBridge::commandsReachTheRig_data()
{
    QTest::addColumn<QStringList>("call");
    QTest::addColumn<QStringList>("readBack");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("SetFreq") << QStringList{u"SetFreq"_s, u"21.074"_s} << QStringList{u"f"_s}
                             << QStringList{u"21074000"_s};
    QTest::newRow("SetMode CW narrow")
        << QStringList{u"SetMode"_s, u"3"_s} << QStringList{u"m"_s} << QStringList{u"CW"_s, u"500"_s};
    // PKTL asks for the rig's normal passband: the width is the rig's to choose. hamlib's dummy
    // has none for PKTLSB and says 0, though rigctld's cache may say the old width for a moment.
    QTest::newRow("SetMode PKTL") << QStringList{u"SetMode"_s, u"10"_s} << QStringList{u"m"_s}
                                  << QStringList{u"PKTLSB"_s};
    QTest::newRow("SetPTT TX") << QStringList{u"SetPTT"_s, u"1"_s} << QStringList{u"t"_s}
                               << QStringList{u"1"_s};
    QTest::newRow("SetBand 160 m") << QStringList{u"SetBand"_s, u"1"_s} << QStringList{u"f"_s}
                                   << QStringList{u"1836000"_s};
    QTest::newRow("SetSplit") << QStringList{u"SetSplit"_s, u"1"_s} << QStringList{u"s"_s}
                              << QStringList{u"1"_s, u"VFOB"_s};
    QTest::newRow("SetRPT") << QStringList{u"SetRPT"_s, u"600"_s, u"1"_s} << QStringList{u"r"_s, u"o"_s}
                            << QStringList{u"+"_s, u"600000"_s};
    QTest::newRow("UpDown") << QStringList{u"UpDown"_s, u"-2"_s} << QStringList{u"f"_s}
                            << QStringList{u"14072000"_s};
}

void TestHamlibBridge::commandsReachTheRig()
{
    QFETCH(QStringList, call);
    QFETCH(QStringList, readBack);
    QFETCH(QStringList, expected);

    // The bridge must have seen init()'s rig before a relative request such as UpDown.
    QTRY_COMPARE_WITH_TIMEOUT(value(u"Freq"_s).toDouble(), 14.074, kWait);
    QCOMPARE(runCli(QStringList{u"call"_s} + call), QString());
    // `expected` is the start of the answer: what the request decides.
    QTRY_COMPARE_WITH_TIMEOUT(m_rig->rigctl(readBack).mid(0, expected.size()), expected, kWait);
    // init() resets neither split nor repeater shift, so these two rows put them back themselves.
    // PTT needs no such step, as init() sends T 0.
    if (call.first() == u"SetSplit")
        m_rig->rigctl({u"S"_s, u"0"_s, u"VFOA"_s});
    if (call.first() == u"SetRPT")
        m_rig->rigctl({u"R"_s, u"0"_s});
}

void TestHamlibBridge::refreshRewritesEverythingThenOK()
{
    QTRY_COMPARE_WITH_TIMEOUT(value(u"Freq"_s).toDouble(), 14.074, kWait);
    // Spoil the record behind the bridge's back; only a refresh writes values that did not change.
    QVERIFY(m_rigbus.man->putFreq(0).ok());
    QVERIFY(m_rigbus.man->putBand(0).ok());
    QVERIFY(m_rigbus.man->putCAT(0).ok());
    // The list is compared as a whole below, so it has to start empty.
    m_events.events.clear();

    QCOMPARE(runCli({u"call"_s, u"Refresh"_s}), QString());
    QTRY_VERIFY_WITH_TIMEOUT(m_events.events.contains(u"OK"_s), kWait);
    // EventLog also records RaiseFreq, so this exact list shows that putting 14.074 back in place
    // of the 0 raised no frequency event before OK.
    QCOMPARE(m_events.events, (QStringList{u"RaiseRefresh"_s, u"OK"_s}));
    // All values were written before OK went out.
    QCOMPARE(value(u"Freq"_s).toDouble(), 14.074);
    QCOMPARE(value(u"Band"_s).toInt(), 5);
    QCOMPARE(value(u"CAT"_s).toInt(), 1);
    QCOMPARE(value(u"Transceiver"_s).toString(), u"Hamlib Dummy"_s);
}

void TestHamlibBridge::refusedRequestLeavesTheRecordAndIsLoggedOnce()
{
    QTRY_COMPARE_WITH_TIMEOUT(value(u"Mode"_s).toInt(), 1, kWait);
    QCOMPARE(runCli({u"call"_s, u"SetMode"_s, u"42"_s}), QString());
    QTRY_COMPARE_WITH_TIMEOUT(bridgeLines(u"SetMode 42 not carried out"_s), 1, kWait);
    // A few more polls change nothing and say nothing more.
    m_events.events.clear();
    // Asks for the frequency the rig already has, so nothing moves, while the event gives the test
    // something definite to wait for before it counts the log lines again.
    QCOMPARE(runCli({u"call"_s, u"SetFreq"_s, u"14.074"_s}), QString());
    QTRY_VERIFY_WITH_TIMEOUT(m_events.events.contains(u"RaiseFreq"_s), kWait);
    QCOMPARE(bridgeLines(u"SetMode 42 not carried out"_s), 1);
    QCOMPARE(value(u"Mode"_s).toInt(), 1);
    // The refused code stays in NewMode, which holds what was asked for, while Mode goes on
    // showing what the rig has.
    QCOMPARE(value(u"NewMode"_s).toInt(), 42);
    QCOMPARE(m_rig->rigctl({u"m"_s}).value(0), u"USB"_s);
}

// A pause of 50 ms gives at most 1000 / 50 = 20 flips a second. With 0 the flipper is held back by
// nothing but the wait for rigctld's answer.
void TestHamlibBridge::noReadingMixesTwoVfos_data()
{
    QTest::addColumn<int>("flipEveryMs");
    QTest::newRow("20 flips a second") << 50;
    QTest::newRow("as fast as rigctld answers") << 0;
}

// Another rigctld client switches the rig between VFO A (20 m USB) and VFO B (40 m CW) while this
// test reads the whole record as fast as it can: every reading is one VFO's, never a mix.
void TestHamlibBridge::noReadingMixesTwoVfos()
{
    QFETCH(int, flipEveryMs);
    // Loads VFO B with its own frequency and mode and returns to A, which init() has set. The two
    // then differ in every field compared below, so a mixture of them can be recognised.
    m_rig->rigctl({u"V"_s, u"VFOB"_s, u"F"_s, u"7040000"_s, u"M"_s, u"CW"_s, u"500"_s, u"V"_s, u"VFOA"_s});
    QTRY_COMPARE_WITH_TIMEOUT(value(u"Freq"_s).toDouble(), 14.074, kWait);

    QProcess flipper;
    flipper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // After python3 -c the extra arguments become sys.argv[1], the port, and sys.argv[2], the
    // pause in milliseconds. The script waits for RPRT 0 after each switch, so switches do not
    // pile up, and it exits if one is refused.
    flipper.start(u"python3"_s, {u"-c"_s, uR"(
import socket, sys, time
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
f = s.makefile("rw")
i = 0
while True:
    f.write("V VFOB\n" if i % 2 == 0 else "V VFOA\n")
    f.flush()
    if not f.readline().startswith("RPRT 0"):
        sys.exit("rigctld refused a VFO switch")
    i += 1
    time.sleep(float(sys.argv[2]) / 1000)
)"_s,
                                 QString::number(m_rig->port()), QString::number(flipEveryMs)});
    QVERIFY(flipper.waitForStarted());

    int readingsA = 0, readingsB = 0, reads = 0, mixedCount = 0;
    QStringList mixed;
    QString last;
    QElapsedTimer clock;
    clock.start();
    // Runs until each VFO has been seen ten times, with two ways out: 60 seconds have passed, or
    // the flipper has ended.
    while ((readingsA < 10 || readingsB < 10) && clock.elapsed() < 60000 &&
           flipper.state() == QProcess::Running) {
        // The whole record is fetched in one call. Fetching the fields one by one could straddle a
        // switch and report a mixture that was never in the record.
        const auto all = m_rigbus.man->properties();
        QVERIFY(all);
        ++reads;
        const double freq = all->value(u"Freq"_s).toDouble();
        const int mode = all->value(u"Mode"_s).toInt();
        const int vfo = all->value(u"VFO"_s).toInt();
        const QString reading = u"%1 MHz mode %2 VFO %3"_s.arg(freq).arg(mode).arg(vfo);
        if (freq == 14.074 && mode == Rigbus::rblUSB && vfo == 0) {
            // Only a reading that differs from the one before is counted, so A A B A gives two for
            // A and one for B. Ten readings of each therefore stand for real switches and not for
            // repeated reads.
            readingsA += reading != last ? 1 : 0;
        } else if (freq == 7.04 && mode == Rigbus::rblCWN && vfo == 1) {
            readingsB += reading != last ? 1 : 0;
        } else if (++mixedCount <= 5) {
            // The first five examples are enough for the message; mixedCount goes on counting the
            // rest.
            mixed << reading;
        }
        last = reading;
    }
    // The flipper has to be gone before VFO A is selected, or a last switch of its own could undo
    // that for the next test.
    flipper.kill();
    flipper.waitForFinished();
    m_rig->rigctl({u"V"_s, u"VFOA"_s});
    QVERIFY2(
        mixed.isEmpty(),
        qPrintable(
            u"%1 mixed readings among %2, such as %3"_s.arg(mixedCount).arg(reads).arg(mixed.join(u", "_s))));
    // Without this minimum the test would also pass if the record had never followed the switches.
    QVERIFY2(readingsA >= 10 && readingsB >= 10,
             qPrintable(u"saw VFO A %1 times and VFO B %2 times"_s.arg(readingsA).arg(readingsB)));
}

// Each row gives the hamlib mode and width stored by the client, the mode code sent with them, and
// what the rig must then report. In the last row USB 1800 comes with the code for LSB: the width
// is dropped along with the word, and the rig gets LSB 2400.
void TestHamlibBridge::modeInHamlibWordsReachesTheRig_data()
{
    QTest::addColumn<QString>("token");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QStringList>("onTheRig");

    QTest::newRow("CW 500") << u"CW"_s << 500 << int(Rigbus::rblCWN) << QStringList{u"CW"_s, u"500"_s};
    QTest::newRow("PKTLSB 2400") << u"PKTLSB"_s << 2400 << int(Rigbus::rblPKTL)
                                 << QStringList{u"PKTLSB"_s, u"2400"_s};
    QTest::newRow("LSB 2000") << u"LSB"_s << 2000 << int(Rigbus::rblLSB) << QStringList{u"LSB"_s, u"2000"_s};
    QTest::newRow("LSB 1800, no filter code")
        << u"LSB"_s << 1800 << int(Rigbus::rblLSB) << QStringList{u"LSB"_s, u"1800"_s};
    // Words that do not agree with the mode code are not used: the code decides, as for any client.
    QTest::newRow("USB words for LSB")
        << u"USB"_s << 1800 << int(Rigbus::rblLSB) << QStringList{u"LSB"_s, u"2400"_s};
}

// A client that speaks hamlib's words stores them with the mode code; the rig gets exactly those,
// the record then shows them, and they are used once only.
void TestHamlibBridge::modeInHamlibWordsReachesTheRig()
{
    QFETCH(QString, token);
    QFETCH(int, width);
    QFETCH(int, mode);
    QFETCH(QStringList, onTheRig);

    // The row before may have left the same mode in the record, as LSB 2000 does for LSB 1800.
    // Waiting for init()'s USB keeps the checks below from passing on old values.
    QTRY_COMPARE_WITH_TIMEOUT(value(u"Mode"_s).toInt(), int(Rigbus::rblUSB), kWait);
    // The words must be in the record before SetMode goes out, since that request is what makes
    // the bridge look at them.
    QVERIFY(m_rigbus.man->setFields(
        {{u"NewRigMode"_s, token}, {u"NewRigWidth"_s, QVariant::fromValue(qint32(width))}}));
    QVERIFY(m_rigbus.man->SetMode(Rigbus::rblMode(mode)));
    QTRY_COMPARE_WITH_TIMEOUT(m_rig->rigctl({u"m"_s}), onTheRig, kWait);
    QTRY_COMPARE_WITH_TIMEOUT(m_rigbus.man->detail()->value(u"RigMode"_s).toString(), onTheRig.at(0), kWait);
    QTRY_COMPARE_WITH_TIMEOUT(m_rigbus.man->detail()->value(u"RigWidth"_s).toString(), onTheRig.at(1), kWait);
    QCOMPARE(value(u"Mode"_s).toInt(), mode);
    // Once used, the word is cleared, so a later plain SetMode cannot pick it up.
    QCOMPARE(m_rigbus.man->detail()->value(u"NewRigMode"_s).toString(), QString());
}

void TestHamlibBridge::rigctldKilledAndRestarted()
{
    m_rig->kill();
    QTRY_COMPARE_WITH_TIMEOUT(value(u"CAT"_s).toInt(), 0, kWait);
    // The bridge was told the port once, at its start, so the new rigctld has to listen on the
    // same one to be found again.
    QVERIFY2(m_rig->start(), qPrintable(m_rig->error()));
    QTRY_COMPARE_WITH_TIMEOUT(value(u"CAT"_s).toInt(), 1, kWait);
    // The new dummy knows nothing of what init() set, so the test sets a frequency of its own:
    // 28074000 Hz must arrive as band 9.
    m_rig->rigctl({u"F"_s, u"28074000"_s});
    QTRY_COMPARE_WITH_TIMEOUT(value(u"Band"_s).toInt(), 9, kWait);
    QCOMPARE(value(u"Freq"_s).toDouble(), 28.074);
    QCOMPARE(bridgeLines(u"lost rigctld"_s), 1);
}

void TestHamlibBridge::rigbusRestarted()
{
    QTRY_COMPARE_WITH_TIMEOUT(value(u"Freq"_s).toDouble(), 14.074, kWait);
    const auto pid = Rigbus::bus().interface()->servicePid(Rigbus::serviceName());
    // kill() with a pid of 0 would signal the whole process group, this test included, so the
    // number is checked first.
    QVERIFY(pid.isValid() && pid.value() > 0);
    m_rigbus = RigbusHold();
    QCOMPARE(::kill(pid_t(pid.value()), SIGKILL), 0);
    // The name must be seen to disappear first; otherwise the next wait could be met by the
    // registration of the killed process.
    QTRY_VERIFY_WITH_TIMEOUT(!Rigbus::bus().interface()->isServiceRegistered(Rigbus::serviceName()).value(),
                             kWait);

    // The bridge brings a fresh Rigbus up by itself and writes everything into it.
    QTRY_VERIFY_WITH_TIMEOUT(Rigbus::bus().interface()->isServiceRegistered(Rigbus::serviceName()).value(),
                             kWait);
    // The old hold belonged to the killed process, so a new one is needed. It is taken after the
    // name is back, because using Rigbus from here could itself start the service and hide whether
    // the bridge had done so.
    QVERIFY(attach());
    QTRY_COMPARE_WITH_TIMEOUT(value(u"Transceiver"_s).toString(), u"Hamlib Dummy"_s, kWait);
    QTRY_COMPARE_WITH_TIMEOUT(value(u"CAT"_s).toInt(), 1, kWait);
    QTRY_COMPARE_WITH_TIMEOUT(value(u"Freq"_s).toDouble(), 14.074, kWait);
    QCOMPARE(value(u"Band"_s).toInt(), 5);
    // And it still carries out requests.
    QCOMPARE(runCli({u"call"_s, u"SetFreq"_s, u"7.1"_s}), QString());
    QTRY_COMPARE_WITH_TIMEOUT(m_rig->rigctl({u"f"_s}), QStringList{u"7100000"_s}, kWait);
    QCOMPARE(bridgeLines(u"lost Rigbus"_s), 1);
}

QTEST_GUILESS_MAIN(TestHamlibBridge)
#include "tst_hamlib_bridge.moc"
