// SPDX-License-Identifier: GPL-3.0-or-later
// rigbus-rigctld with hamlib's own clients in front and the real chain behind it: hamlib's dummy
// rig in a real rigctld, rigbus-hamlib, Rigbus activated on a private bus.
#include "PrivateBus.h"
#include "ProcStats.h"
#include "RigChain.h"
#include "StopProcess.h"
#include "WireTap.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTest>
#include <RbMan.h>
#include <RbManListener.h>
#include <Rigbus.h>
#include <RigbusHold.h>
#include <cctype>
#include <memory>
#include <signal.h>
#include <sys/socket.h>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int kWait = 15000;

// rigctl's commands on the command line, by short and long name, that take a VFO first when the
// server is in VFO mode, and how many arguments follow it.
QStringList withCurrentVfo(const QStringList &args)
{
    static const QHash<QString, int> takesVfo{
        {u"f"_s, 0}, {u"get_freq"_s, 0},       {u"F"_s, 1}, {u"set_freq"_s, 1},
        {u"m"_s, 0}, {u"get_mode"_s, 0},       {u"M"_s, 2}, {u"set_mode"_s, 2},
        {u"t"_s, 0}, {u"get_ptt"_s, 0},        {u"T"_s, 1}, {u"set_ptt"_s, 1},
        {u"s"_s, 0}, {u"get_split_vfo"_s, 0},  {u"S"_s, 2}, {u"set_split_vfo"_s, 2},
        {u"i"_s, 0}, {u"get_split_freq"_s, 0}, {u"I"_s, 1}, {u"set_split_freq"_s, 1}};
    static const QHash<QString, int> other{{u"v"_s, 0}, {u"get_vfo"_s, 0}, {u"V"_s, 1}, {u"set_vfo"_s, 1}};
    QStringList out;
    for (qsizetype i = 0; i < args.size();) {
        const QString &command = args.at(i);
        out << command;
        int count = 0;
        if (takesVfo.contains(command)) {
            out << u"currVFO"_s;
            count = takesVfo.value(command);
        } else {
            count = other.value(command);
        }
        out << args.mid(i + 1, count);
        i += 1 + count;
    }
    return out;
}

class EventCount : public RbManNamedListener
{
public:
    QStringList events;
    void event(const QString &name) override { events << name; }
};

// A raw client of the server, for what no hamlib program would send.
class RawClient
{
public:
    explicit RawClient(quint16 port) { m_socket.connectToHost(QHostAddress::LocalHost, port); }
    bool connected() { return m_socket.waitForConnected(5000); }
    QTcpSocket &socket() { return m_socket; }
    void send(const QByteArray &bytes)
    {
        m_socket.write(bytes);
        m_socket.flush();
    }
    // Reads until `lines` complete lines arrived, the peer closed, or time ran out. The event loop
    // runs meanwhile: this process listens to Rigbus, which waits for it while it tells the events.
    QByteArray receive(int lines = 1)
    {
        QByteArray got;
        [[maybe_unused]] const bool done = QTest::qWaitFor(
            [&] {
                got += m_socket.readAll();
                return got.count('\n') >= lines || m_socket.state() == QAbstractSocket::UnconnectedState;
            },
            kWait);
        return got + m_socket.readAll();
    }
    QByteArray ask(const QByteArray &line, int lines = 1)
    {
        send(line);
        return receive(lines);
    }
    bool closedByPeer()
    {
        if (m_socket.state() == QAbstractSocket::UnconnectedState)
            return true;
        return QTest::qWaitFor([&] { return m_socket.state() == QAbstractSocket::UnconnectedState; }, kWait);
    }

private:
    QTcpSocket m_socket;
};

} // namespace

// The whole case runs once with the server as rigbus-rigctld starts by default and once with
// --vfo (--vfo-mode on this program's command line): hamlib's clients speak differently in each.
class TestRigctldChain : public QObject
{
    Q_OBJECT

public:
    explicit TestRigctldChain(bool vfoMode) : m_vfoMode(vfoMode) {}

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void checkVfoAnswersTheModeTheServerRunsIn_data();
    void checkVfoAnswersTheModeTheServerRunsIn();
    void rigctlOpensAndReads();
    void openingThroughThePortSetsNothingOnTheRig_data();
    void openingThroughThePortSetsNothingOnTheRig();
    void setsReachTheRigAndReadBack_data();
    void setsReachTheRigAndReadBack();
    void pythonHamlibOpensReadsAndSets();
    void aNamedVfoIsAnsweredFromTheRecordOrRefused_data();
    void aNamedVfoIsAnsweredFromTheRecordOrRefused();
    void aSetByOneClientIsTheOthersNextRead();
    void aWriteByAnotherRigbusClientIsTheNextRead();
    void aClientThatHasSaidAllItWillSayIsAnswered();
    void theLastOfAFloodTheServerSleptThroughIsTheNextRead();
    void aLookAlikeOfRigbusSignalChangesNothing_data();
    void aLookAlikeOfRigbusSignalChangesNothing();
    void withoutARigReadsAndSetsFailThenResume();
    void badInputGetsAnErrorAndReachesNothing_data();
    void badInputGetsAnErrorAndReachesNothing();
    void overlongLineClosesOnlyThatClient_data();
    void overlongLineClosesOnlyThatClient();
    void silentHalfLineAndNonReadingClientsStallNobody();
    void aHundredClientsAreServedTheNextIsRefused();
    void rigbusFaultsAnswerTheirOwnErrors_data();
    void rigbusFaultsAnswerTheirOwnErrors();
    void aReadFromTheCopyWaitsForNoOtherClientsRoundTrip();
    void aSetTheRigNeverCarriesOutTimesOut();

private:
    QVariant record(const QString &name);
    QStringList straight(const QStringList &args)
    {
        return RigChain::rigctl(m_chain->rigctldPort(), args).out;
    }
    // rigctl as its user writes the commands: as for a plain rigctld, or in VFO mode, which rigctl
    // takes from the server, with currVFO for each command that takes a VFO.
    RigChain::Run through(const QStringList &args)
    {
        return RigChain::rigctl(m_chain->serverPort(), m_vfoMode ? withCurrentVfo(args) : args);
    }
    bool servesReads();
    // The bytes the server has not read yet from the connection of the client at `clientPort`
    // (loopback, IPv4), as the kernel counts them in /proc/net/tcp; -1 when it is not there.
    qint64 unreadByServer(quint16 clientPort);
    // Runs a python3-hamlib script with the server's address as its argument; its output lines.
    QStringList pythonHamlib(const QString &script);

    const bool m_vfoMode;
    std::unique_ptr<PrivateBus> m_bus;
    std::unique_ptr<RigChain> m_chain;
    RigbusHold m_rig;
    EventCount m_events;
};

void TestRigctldChain::initTestCase()
{
    m_bus = std::make_unique<PrivateBus>();
    QVERIFY2(m_bus->start(), qPrintable(m_bus->errorString()));
    m_bus->useAsSessionBus();

    m_rig = holdRigbus(Rigbus::bus(), kWait);
    QVERIFY2(m_rig, qPrintable(m_rig.errorText()));
    QVERIFY(m_rig.man->Advise(&m_events).ok());

    m_chain = std::make_unique<RigChain>(m_bus->processEnvironment());
    QVERIFY2(m_chain->startRigctld(), qPrintable(m_chain->error()));
    QVERIFY2(m_chain->tapRigctld(), qPrintable(m_chain->error()));
    QVERIFY2(m_chain->startBridge(), qPrintable(m_chain->error()));
    QVERIFY2(m_chain->startServer(m_vfoMode ? QStringList{u"--vfo"_s} : QStringList{}),
             qPrintable(m_chain->error()));
    QTRY_COMPARE_WITH_TIMEOUT(record(u"CAT"_s).toInt(), 1, kWait);
}

void TestRigctldChain::cleanupTestCase()
{
    m_rig = RigbusHold();
    m_chain.reset();
}

void TestRigctldChain::init()
{
    if (!m_chain->rigctldRunning()) {
        QVERIFY2(m_chain->startRigctld(), qPrintable(m_chain->error()));
        QTRY_COMPARE_WITH_TIMEOUT(record(u"CAT"_s).toInt(), 1, kWait);
    }
    // The same starting point for every case, set on the rig itself.
    straight({u"T"_s, u"0"_s, u"S"_s, u"0"_s, u"VFOA"_s, u"V"_s, u"VFOA"_s, u"F"_s, u"14074000"_s, u"M"_s,
              u"USB"_s, u"2400"_s});
    // A refresh is read by a poll that starts after it was asked for, once any poll under way has
    // been written: after its OK nothing older can reach the record.
    m_events.events.clear();
    QVERIFY(m_rig.man->Refresh());
    QTRY_VERIFY_WITH_TIMEOUT(m_events.events.contains(u"OK"_s), kWait);
    QCOMPARE(record(u"Freq"_s).toDouble(), 14.074);
    QCOMPARE(record(u"Mode"_s).toInt(), int(Rigbus::rblUSB));
    QCOMPARE(record(u"PTT"_s).toInt(), 0);
    QCOMPARE(record(u"Split"_s).toInt(), 0);
    QCOMPARE(record(u"VFO"_s).toInt(), 0);
    m_events.events.clear();
}

QVariant TestRigctldChain::record(const QString &name)
{
    const auto value = m_rig.man->property(name);
    return value ? *value : QVariant();
}

bool TestRigctldChain::servesReads()
{
    RawClient client(m_chain->serverPort());
    return client.connected() && client.ask("f\n") == "14074000\n";
}

// What tells a hamlib client whether to name VFOs, and so what rigctl's command line wants: 0 as
// rigctld answers by default, 1 as rigctld --vfo does.
void TestRigctldChain::checkVfoAnswersTheModeTheServerRunsIn_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("answer");

    const QByteArray mode = m_vfoMode ? "1" : "0";
    QTest::newRow("plain") << QByteArray("\\chk_vfo\n") << mode + '\n';
    QTest::newRow("extended") << QByteArray("+\\chk_vfo\n") << "ChkVFO: " + mode + '\n';
}

void TestRigctldChain::checkVfoAnswersTheModeTheServerRunsIn()
{
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, answer);

    RawClient client(m_chain->serverPort());
    QVERIFY(client.connected());
    QCOMPARE(client.ask(line), answer);
    // Both forms of a command are served in either mode.
    QCOMPARE(client.ask("f\n"), QByteArray("14074000\n"));
    QCOMPARE(client.ask("f currVFO\n"), QByteArray("14074000\n"));
}

void TestRigctldChain::rigctlOpensAndReads()
{
    // rigctl opens the rig (chk_vfo, dump_state, the first reads) before it runs the commands.
    const RigChain::Run run = through({u"f"_s, u"m"_s, u"t"_s, u"s"_s, u"v"_s, u"i"_s});
    QVERIFY2(run.err.isEmpty(), qPrintable(run.err));
    QCOMPARE(run.out, (QStringList{u"14074000"_s, u"USB"_s, u"2400"_s, u"0"_s, u"0"_s, u"VFOA"_s, u"VFOA"_s,
                                   u"14074000"_s}));
}

QStringList TestRigctldChain::pythonHamlib(const QString &script)
{
    QProcess python;
    python.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Debian's interpreter, where python3-hamlib lives.
    python.start(u"/usr/bin/python3"_s, {u"-c"_s, script, u"127.0.0.1:%1"_s.arg(m_chain->serverPort())});
    if (!QTest::qWaitFor([&] { return python.state() == QProcess::NotRunning; }, kWait * 2)) {
        python.kill();
        python.waitForFinished();
    }
    return QString::fromUtf8(python.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
}

// What rigbus-hamlib sends rigctld while a hamlib program opens the port, read on the wire between
// the two: hamlib reads every VFO at open, and the port must let it do so without a VFO switch.
void TestRigctldChain::openingThroughThePortSetsNothingOnTheRig_data()
{
    QTest::addColumn<QString>("client");   // "rigctl" or "python3-hamlib"
    QTest::addColumn<QStringList>("args"); // for rigctl after the open
    QTest::addColumn<bool>("split");
    QTest::addColumn<QByteArrayList>("sets"); // what must reach the rig

    QTest::newRow("rigctl -m 2") << u"rigctl"_s << QStringList{u"f"_s} << false << QByteArrayList{};
    QTest::newRow("rigctl -m 2 in split") << u"rigctl"_s << QStringList{u"f"_s} << true << QByteArrayList{};
    QTest::newRow("python3-hamlib") << u"python3-hamlib"_s << QStringList{} << false << QByteArrayList{};
    QTest::newRow("python3-hamlib in split")
        << u"python3-hamlib"_s << QStringList{} << true << QByteArrayList{};
    // The tap does see a set that is asked for.
    QTest::newRow("rigctl -m 2 told to switch VFO")
        << u"rigctl"_s << QStringList{u"V"_s, u"VFOB"_s} << false << QByteArrayList{"+\\set_vfo VFOB"};
}

void TestRigctldChain::openingThroughThePortSetsNothingOnTheRig()
{
    QFETCH(QString, client);
    QFETCH(QStringList, args);
    QFETCH(bool, split);
    QFETCH(QByteArrayList, sets);

    if (split) {
        straight({u"S"_s, u"1"_s, u"VFOB"_s, u"I"_s, u"14076000"_s});
        QTRY_COMPARE_WITH_TIMEOUT(record(u"Split"_s).toInt(), 1, kWait);
        QTRY_COMPARE_WITH_TIMEOUT(record(u"TXFreq"_s).toDouble(), 14.076, kWait);
    }
    WireTap *tap = m_chain->rigctldTap();
    tap->clear();
    if (client == u"rigctl"_s) {
        const RigChain::Run run = through(args);
        QVERIFY2(run.err.isEmpty(), qPrintable(run.err));
        QCOMPARE(run.out, args == QStringList{u"f"_s} ? QStringList{u"14074000"_s} : QStringList{});
    } else {
        const QStringList out = pythonHamlib(uR"(
import sys, Hamlib
Hamlib.rig_set_debug(Hamlib.RIG_DEBUG_NONE)
rig = Hamlib.Rig(2)
rig.set_conf("rig_pathname", sys.argv[1])
rig.open()
print("open", rig.error_status)
print("freq", int(rig.get_freq()), rig.error_status)
rig.close()
)"_s);
        QCOMPARE(out, (QStringList{u"open 0"_s, u"freq 14074000 0"_s}));
    }
    // A set the opening caused would be on the wire before the port answered it; two more polls
    // of the rig after the client is done leave no doubt.
    const auto polls = [&] { return tap->lines().count("+\\get_vfo"); };
    const qsizetype pollsBefore = polls();
    QTRY_VERIFY_WITH_TIMEOUT(polls() >= pollsBefore + 2, kWait);

    QByteArrayList seen;
    for (const QByteArray &line : tap->lines()) {
        if (line.contains("\\set_") || (line.size() > 1 && std::isupper(line.at(0)) && line.at(1) == ' '))
            seen << line;
    }
    QVERIFY2(seen == sets, qPrintable(u"on the wire: "_s + QString::fromLatin1(seen.join(" | "))));
}

void TestRigctldChain::setsReachTheRigAndReadBack_data()
{
    QTest::addColumn<QStringList>("set");
    QTest::addColumn<QStringList>("get");
    QTest::addColumn<QStringList>("expected");
    // What the dummy rig answers when asked straight, its lines joined by a blank.
    QTest::addColumn<QString>("onTheRig");

    QTest::newRow("frequency") << QStringList{u"F"_s, u"7074000"_s} << QStringList{u"f"_s}
                               << QStringList{u"7074000"_s} << u"^7074000$"_s;
    QTest::newRow("mode CW narrow") << QStringList{u"M"_s, u"CW"_s, u"500"_s} << QStringList{u"m"_s}
                                    << QStringList{u"CW"_s, u"500"_s} << u"^CW 500$"_s;
    QTest::newRow("mode RTTY") << QStringList{u"M"_s, u"RTTY"_s, u"0"_s} << QStringList{u"m"_s}
                               << QStringList{u"RTTY"_s, u"2400"_s} << u"^RTTY "_s;
    QTest::newRow("PTT") << QStringList{u"T"_s, u"1"_s} << QStringList{u"t"_s} << QStringList{u"1"_s}
                         << u"^1$"_s;
    // hamlib's other transmit values (from the mic, from the data input) key the rig all the same.
    QTest::newRow("PTT from the mic")
        << QStringList{u"T"_s, u"2"_s} << QStringList{u"t"_s} << QStringList{u"1"_s} << u"^1$"_s;
    QTest::newRow("PTT from data") << QStringList{u"T"_s, u"3"_s} << QStringList{u"t"_s}
                                   << QStringList{u"1"_s} << u"^1$"_s;
    QTest::newRow("PTT off after on") << QStringList{u"T"_s, u"3"_s, u"T"_s, u"0"_s} << QStringList{u"t"_s}
                                      << QStringList{u"0"_s} << u"^0$"_s;
    QTest::newRow("split") << QStringList{u"S"_s, u"1"_s, u"VFOB"_s} << QStringList{u"s"_s}
                           << QStringList{u"1"_s, u"VFOB"_s} << u"^1 VFOB$"_s;
    QTest::newRow("VFO") << QStringList{u"V"_s, u"VFOB"_s} << QStringList{u"v"_s} << QStringList{u"VFOB"_s}
                         << u"^(VFOB|Sub)$"_s;
    QTest::newRow("TX frequency in split")
        << QStringList{u"S"_s, u"1"_s, u"VFOB"_s, u"I"_s, u"7080000"_s} << QStringList{u"i"_s}
        << QStringList{u"7080000"_s} << u"^7080000$"_s;
    // rigctl's long names, as scripts spell them out on its command line.
    QTest::newRow("set_freq") << QStringList{u"set_freq"_s, u"7074000"_s} << QStringList{u"f"_s}
                              << QStringList{u"7074000"_s} << u"^7074000$"_s;
    QTest::newRow("set_mode") << QStringList{u"set_mode"_s, u"CW"_s, u"500"_s} << QStringList{u"m"_s}
                              << QStringList{u"CW"_s, u"500"_s} << u"^CW 500$"_s;
    QTest::newRow("set_ptt") << QStringList{u"set_ptt"_s, u"1"_s} << QStringList{u"t"_s}
                             << QStringList{u"1"_s} << u"^1$"_s;
    QTest::newRow("set_split_vfo") << QStringList{u"set_split_vfo"_s, u"1"_s, u"VFOB"_s}
                                   << QStringList{u"s"_s} << QStringList{u"1"_s, u"VFOB"_s} << u"^1 VFOB$"_s;
    QTest::newRow("set_vfo") << QStringList{u"set_vfo"_s, u"VFOB"_s} << QStringList{u"v"_s}
                             << QStringList{u"VFOB"_s} << u"^(VFOB|Sub)$"_s;
    QTest::newRow("set_split_freq") << QStringList{u"set_split_vfo"_s, u"1"_s, u"VFOB"_s, u"set_split_freq"_s,
                                                   u"7080000"_s}
                                    << QStringList{u"i"_s} << QStringList{u"7080000"_s} << u"^7080000$"_s;
}

void TestRigctldChain::setsReachTheRigAndReadBack()
{
    QFETCH(QStringList, set);
    QFETCH(QStringList, get);
    QFETCH(QStringList, expected);
    QFETCH(QString, onTheRig);

    const RigChain::Run setRun = through(set);
    QVERIFY2(setRun.err.isEmpty(), qPrintable(setRun.err));
    // rigctl prints nothing for a set that succeeded; it tells a failure on standard output.
    QVERIFY2(setRun.out.isEmpty(), qPrintable(setRun.out.join(u'\n')));
    QCOMPARE(setRun.exitCode, 0);
    // A fresh client, so that hamlib's own cache cannot answer for the server.
    const RigChain::Run getRun = through(get);
    QVERIFY2(getRun.err.isEmpty(), qPrintable(getRun.err));
    // Outside VFO mode hamlib's client reads the transmit VFO of a targetable rig with a plain f,
    // which means the current VFO: its i shows the receive frequency, straight from rigctld too.
    if (!m_vfoMode && get == QStringList{u"i"_s})
        QCOMPARE(getRun.out, straight(get));
    else
        QCOMPARE(getRun.out, expected);
    // The rig itself, asked past Rigbus and past hamlib's client side (rigctl answers i from its
    // own idea of the VFOs).
    RawClient rig(m_chain->rigctldPort());
    QVERIFY(rig.connected());
    const QString onRig =
        QString::fromLatin1(rig.ask(get.join(u' ').toLatin1() + '\n', int(expected.size()))).simplified();
    QVERIFY2(QRegularExpression(onTheRig).match(onRig).hasMatch(), qPrintable(onRig));
}

void TestRigctldChain::pythonHamlibOpensReadsAndSets()
{
    const QString script = uR"(
import sys, Hamlib
Hamlib.rig_set_debug(Hamlib.RIG_DEBUG_NONE)
rig = Hamlib.Rig(2)
rig.set_conf("rig_pathname", sys.argv[1])
rig.open()
print("open", rig.error_status)
print("freq", int(rig.get_freq()), rig.error_status)
mode, width = rig.get_mode()
print("mode", Hamlib.rig_strrmode(mode), width, rig.error_status)
print("ptt", rig.get_ptt(Hamlib.RIG_VFO_CURR), rig.error_status)
rig.set_freq(Hamlib.RIG_VFO_CURR, 10136000)
print("set_freq", rig.error_status)
rig.set_mode(Hamlib.RIG_MODE_PKTLSB, 0)
print("set_mode", rig.error_status)
rig.close()
)"_s;
    const QStringList lines = pythonHamlib(script);
    QCOMPARE(lines, (QStringList{u"open 0"_s, u"freq 14074000 0"_s, u"mode USB 2400 0"_s, u"ptt 0 0"_s,
                                 u"set_freq 0"_s, u"set_mode 0"_s}));
    QCOMPARE(straight({u"f"_s, u"m"_s}).mid(0, 2), (QStringList{u"10136000"_s, u"PKTLSB"_s}));
    QCOMPARE(record(u"Mode"_s).toInt(), int(Rigbus::rblPKTL));
}

// What hamlib sends in VFO mode, and people at a terminal may too. The record holds the current
// VFO and, in split, the transmit VFO's frequency; of the other VFO nothing.
void TestRigctldChain::aNamedVfoIsAnsweredFromTheRecordOrRefused_data()
{
    QTest::addColumn<QStringList>("onTheRig"); // set straight on the rig first
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QStringList>("events"); // what Rigbus's listeners hear

    const QStringList none;
    const QStringList split{u"S"_s, u"1"_s, u"VFOB"_s, u"I"_s, u"7080000"_s};
    const QStringList onB{u"V"_s, u"VFOB"_s, u"F"_s, u"7074000"_s};
    QTest::newRow("f VFOA on A") << none << QByteArray("f VFOA\n") << QByteArray("14074000\n") << none;
    QTest::newRow("f currVFO") << none << QByteArray("f currVFO\n") << QByteArray("14074000\n") << none;
    QTest::newRow("f VFOB on A") << none << QByteArray("f VFOB\n") << QByteArray("RPRT -12\n") << none;
    QTest::newRow("f VFOB on B") << onB << QByteArray("f VFOB\n") << QByteArray("7074000\n") << none;
    QTest::newRow("f VFOA on B") << onB << QByteArray("f VFOA\n") << QByteArray("RPRT -12\n") << none;
    QTest::newRow("f VFOB in split") << split << QByteArray("f VFOB\n") << QByteArray("7080000\n") << none;
    QTest::newRow("f TX in split") << split << QByteArray("f TX\n") << QByteArray("7080000\n") << none;
    QTest::newRow("f TX without split") << none << QByteArray("f TX\n") << QByteArray("14074000\n") << none;
    QTest::newRow("extended f VFOB in split")
        << split << QByteArray("+f VFOB\n") << QByteArray("get_freq: VFOB\nFrequency: 7080000\nRPRT 0\n")
        << none;
    QTest::newRow("m VFOA") << none << QByteArray("m VFOA\n") << QByteArray("USB\n2400\n") << none;
    QTest::newRow("m VFOB in split") << split << QByteArray("m VFOB\n") << QByteArray("RPRT -12\n") << none;
    QTest::newRow("t VFOB, the rig's PTT") << none << QByteArray("t VFOB\n") << QByteArray("0\n") << none;
    QTest::newRow("s VFOA in split") << split << QByteArray("s VFOA\n") << QByteArray("1\nVFOB\n") << none;
    QTest::newRow("vfo info of B on A")
        << none << QByteArray("\\get_vfo_info VFOB\n") << QByteArray("RPRT -12\n") << none;
    QTest::newRow("F VFOB without split, refused")
        << none << QByteArray("F VFOB 7000000\n") << QByteArray("RPRT -12\n") << none;
    QTest::newRow("M VFOB in split, refused")
        << split << QByteArray("M VFOB CW 500\n") << QByteArray("RPRT -12\n") << none;
    QTest::newRow("F VFOB in split tunes the transmit VFO")
        << split << QByteArray("F VFOB 7081000\n") << QByteArray("RPRT 0\n") << QStringList{u"RaiseTXFreq"_s};
    QTest::newRow("F VFOA on A") << none << QByteArray("F VFOA 7074000\n") << QByteArray("RPRT 0\n")
                                 << QStringList{u"RaiseFreq"_s};
}

void TestRigctldChain::aNamedVfoIsAnsweredFromTheRecordOrRefused()
{
    QFETCH(QStringList, onTheRig);
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, answer);
    QFETCH(QStringList, events);

    if (!onTheRig.isEmpty()) {
        straight(onTheRig);
        if (onTheRig.contains(u"S"_s)) {
            QTRY_COMPARE_WITH_TIMEOUT(record(u"Split"_s).toInt(), 1, kWait);
            QTRY_COMPARE_WITH_TIMEOUT(record(u"TXFreq"_s).toDouble(), 7.08, kWait);
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(record(u"VFO"_s).toInt(), 1, kWait);
            QTRY_COMPARE_WITH_TIMEOUT(record(u"Freq"_s).toDouble(), 7.074, kWait);
        }
    }
    RawClient client(m_chain->serverPort());
    QVERIFY(client.connected());
    QCOMPARE(client.ask(line, int(answer.count('\n'))), answer);
    QCOMPARE(m_events.events, events);
    // The transmit VFO was tuned, not the one received on.
    // (Asked raw: rigctl would answer i from the receive VFO of a targetable rig.)
    if (line.startsWith("F VFOB") && answer == "RPRT 0\n") {
        RawClient rig(m_chain->rigctldPort());
        QVERIFY(rig.connected());
        QCOMPARE(rig.ask("i\n"), QByteArray("7081000\n"));
        QCOMPARE(rig.ask("f\n"), QByteArray("14074000\n"));
    }
}

void TestRigctldChain::aSetByOneClientIsTheOthersNextRead()
{
    RawClient first(m_chain->serverPort());
    RawClient second(m_chain->serverPort());
    QVERIFY(first.connected() && second.connected());
    QCOMPARE(second.ask("f\n"), QByteArray("14074000\n"));
    QCOMPARE(first.ask("F 21074000\n"), QByteArray("RPRT 0\n"));
    QCOMPARE(second.ask("f\n"), QByteArray("21074000\n"));
    QCOMPARE(first.ask("+M PKTUSB -1\n", 2), QByteArray("set_mode: PKTUSB -1\nRPRT 0\n"));
    // What the rig shows, as rigctld itself would answer: PKTUSB, with the passband it kept.
    QCOMPARE(second.ask("+m\n", 4), QByteArray("get_mode:\nMode: PKTUSB\nPassband: 2400\nRPRT 0\n"));
    // Every listener of Rigbus heard the requests.
    QCOMPARE(m_events.events, (QStringList{u"RaiseFreq"_s, u"RaiseMode"_s}));
}

void TestRigctldChain::aWriteByAnotherRigbusClientIsTheNextRead()
{
    RawClient client(m_chain->serverPort());
    QVERIFY(client.connected());
    // Many times over: an answer that raced ahead of the change would show up sooner or later.
    for (int i = 0; i < 100; ++i) {
        QVERIFY(m_rig.man->putFreq(3.5 + i * 0.001).ok());
        QCOMPARE(client.ask("f\n"), QByteArray::number(3500000 + i * 1000) + '\n');
    }
    QVERIFY(m_rig.man->putPTT(1).ok());
    QCOMPARE(client.ask(";t\n"), QByteArray("get_ptt:;PTT: 1;RPRT 0\n"));
    // rigbus-hamlib writes only what changed on the rig: put back what it last wrote.
    QVERIFY(m_rig.man->putFreq(14.074).ok());
    QVERIFY(m_rig.man->putPTT(0).ok());
}

// `echo f | nc host 4534`: the question and the end of the client's sending arrive together.
void TestRigctldChain::aClientThatHasSaidAllItWillSayIsAnswered()
{
    RawClient client(m_chain->serverPort());
    QVERIFY(client.connected());
    client.send("f\n");
    QCOMPARE(::shutdown(int(client.socket().socketDescriptor()), SHUT_WR), 0);
    QCOMPARE(client.receive(), QByteArray("14074000\n"));
}

// A stopped server reads nothing: its bus socket fills up and the bus daemon keeps the rest of the
// changes back. The first question after it wakes must still see the last of them.
void TestRigctldChain::theLastOfAFloodTheServerSleptThroughIsTheNextRead()
{
    RawClient client(m_chain->serverPort());
    QVERIFY(client.connected());
    QCOMPARE(client.ask("f\n"), QByteArray("14074000\n"));
    const auto server = pid_t(m_chain->serverPid());
    QVERIFY(StopProcess::stop(server));
    bool written = true;
    for (int i = 1; i <= 3000 && written; ++i)
        written = m_rig.man->putFreq(7.0 + i * 1e-6).ok();
    client.send("f\n");
    QCOMPARE(::kill(server, SIGCONT), 0);
    QVERIFY(written);
    QCOMPARE(client.receive(), QByteArray("7003000\n"));
    QVERIFY(m_rig.man->putFreq(14.074).ok());
}

void TestRigctldChain::aLookAlikeOfRigbusSignalChangesNothing_data()
{
    QTest::addColumn<QString>("property");
    QTest::addColumn<QVariant>("lie");
    QTest::addColumn<QByteArray>("read");
    QTest::addColumn<QByteArray>("answer");
    QTest::newRow("frequency") << u"Freq"_s << QVariant(1.0) << QByteArray("f\n") << QByteArray("14074000\n");
    QTest::newRow("mode") << u"Mode"_s << QVariant(qint32(Rigbus::rblCWW)) << QByteArray("m\n")
                          << QByteArray("USB\n2400\n");
    QTest::newRow("PTT") << u"PTT"_s << QVariant(qint32(1)) << QByteArray("t\n") << QByteArray("0\n");
    QTest::newRow("no rig") << u"CAT"_s << QVariant(qint32(0)) << QByteArray("f\n")
                            << QByteArray("14074000\n");
}

void TestRigctldChain::aLookAlikeOfRigbusSignalChangesNothing()
{
    QFETCH(QString, property);
    QFETCH(QVariant, lie);
    QFETCH(QByteArray, read);
    QFETCH(QByteArray, answer);
    RawClient client(m_chain->serverPort());
    QVERIFY(client.connected());

    // Another connection than Rigbus's sends Rigbus's signal, about Rigbus's object, with a lie.
    QDBusConnection impostor = QDBusConnection::connectToBus(m_bus->address(), u"impostor"_s);
    QVERIFY(impostor.isConnected());
    QDBusMessage lookAlike = QDBusMessage::createSignal(
        m_rig.man->path(), u"org.freedesktop.DBus.Properties"_s, u"PropertiesChanged"_s);
    lookAlike << Rigbus::manInterface() << QVariantMap{{property, lie}} << QStringList();
    QVERIFY(impostor.send(lookAlike));
    // Then, on the same connection, a real write: the bus passes the look-alike on before Rigbus
    // even hears of the write, so once the server shows the write it has had the look-alike too.
    const double txFreq = record(u"TXFreq"_s).toDouble();
    QDBusMessage write = QDBusMessage::createMethodCall(Rigbus::serviceName(), m_rig.man->path(),
                                                        u"org.freedesktop.DBus.Properties"_s, u"Set"_s);
    write << Rigbus::manInterface() << u"TXFreq"_s << QVariant::fromValue(QDBusVariant(3.5111));
    QCOMPARE(impostor.call(write).type(), QDBusMessage::ReplyMessage);
    QTRY_COMPARE_WITH_TIMEOUT(client.ask("i\n"), QByteArray("3511100\n"), kWait);

    QCOMPARE(client.ask(read, int(answer.count('\n'))), answer);
    QVERIFY(m_rig.man->putTXFreq(txFreq).ok());
    QDBusConnection::disconnectFromBus(u"impostor"_s);
}

void TestRigctldChain::withoutARigReadsAndSetsFailThenResume()
{
    m_chain->killRigctld();
    QTRY_COMPARE_WITH_TIMEOUT(record(u"CAT"_s).toInt(), 0, kWait);

    RawClient client(m_chain->serverPort());
    QVERIFY(client.connected());
    for (const char *read : {"f\n", "m\n", "t\n", "s\n", "v\n", "i\n"})
        QCOMPARE(client.ask(read), QByteArray("RPRT -5\n"));
    QCOMPARE(client.ask("+f\n", 2), QByteArray("get_freq:\nRPRT -5\n"));
    QCOMPARE(client.ask("F 7030000\n"), QByteArray("RPRT -5\n"));
    QVERIFY(m_events.events.isEmpty()); // nothing for a rig-control program that is not there
    // rigctl still opens the rig, and tells its user the rig does not answer.
    const RigChain::Run run = through({u"f"_s});
    QVERIFY2(run.out.join(u'\n').contains(u"get_freq: error = "_s) &&
                 run.out.join(u'\n').endsWith(u"Communication timed out"_s),
             qPrintable(run.out.join(u'\n')));

    QVERIFY2(m_chain->startRigctld(), qPrintable(m_chain->error()));
    QTRY_COMPARE_WITH_TIMEOUT(record(u"CAT"_s).toInt(), 1, kWait);
    init();
    QCOMPARE(client.ask("f\n"), QByteArray("14074000\n"));
}

void TestRigctldChain::badInputGetsAnErrorAndReachesNothing_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("answer");

    QTest::newRow("unknown command") << QByteArray("Y\n") << QByteArray("RPRT -1\n");
    QTest::newRow("unknown long command") << QByteArray("\\set_everything 1\n") << QByteArray("RPRT -1\n");
    QTest::newRow("letters glued to a command") << QByteArray("fx\n") << QByteArray("RPRT -1\n");
    QTest::newRow("set without its argument") << QByteArray("F\n") << QByteArray("RPRT -1\n");
    QTest::newRow("one argument too many") << QByteArray("F 7074000 VFOA\n") << QByteArray("RPRT -1\n");
    QTest::newRow("read with an argument") << QByteArray("t 1\n") << QByteArray("RPRT -1\n");
    QTest::newRow("frequency in words") << QByteArray("F seven\n") << QByteArray("RPRT -1\n");
    QTest::newRow("NaN") << QByteArray("F nan\n") << QByteArray("RPRT -1\n");
    QTest::newRow("infinity") << QByteArray("I inf\n") << QByteArray("RPRT -1\n");
    QTest::newRow("negative frequency") << QByteArray("F -7074000\n") << QByteArray("RPRT -17\n");
    QTest::newRow("huge frequency") << QByteArray("F 1e300\n") << QByteArray("RPRT -17\n");
    QTest::newRow("unknown mode") << QByteArray("M WIDEFAX 0\n") << QByteArray("RPRT -1\n");
    QTest::newRow("passband in words") << QByteArray("M USB wide\n") << QByteArray("RPRT -1\n");
    QTest::newRow("unknown VFO") << QByteArray("V VFOZ\n") << QByteArray("RPRT -1\n");
    QTest::newRow("PTT out of range") << QByteArray("T 7\n") << QByteArray("RPRT -1\n");
    QTest::newRow("PTT 4, just past hamlib's values") << QByteArray("T 4\n") << QByteArray("RPRT -1\n");
    QTest::newRow("PTT -1") << QByteArray("T -1\n") << QByteArray("RPRT -1\n");
    QTest::newRow("split neither on nor off") << QByteArray("S 2 VFOB\n") << QByteArray("RPRT -1\n");
    QTest::newRow("binary bytes") << QByteArray("F \x01\x02\xff\xfe\n", 7) << QByteArray("RPRT -1\n");
    QTest::newRow("NUL inside") << QByteArray("F 70\0 74000\n", 12) << QByteArray("RPRT -1\n");
    QTest::newRow("extended, bad argument")
        << QByteArray("+F abc\n") << QByteArray("set_freq: abc\nRPRT -1\n");
    QTest::newRow("known but not served") << QByteArray("l STRENGTH\n") << QByteArray("RPRT -11\n");
}

void TestRigctldChain::badInputGetsAnErrorAndReachesNothing()
{
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, answer);

    RawClient client(m_chain->serverPort());
    QVERIFY(client.connected());
    QCOMPARE(client.ask(line, int(answer.count('\n'))), answer);
    // The same connection goes on being served, and Rigbus heard nothing.
    QCOMPARE(client.ask("f\n"), QByteArray("14074000\n"));
    QVERIFY2(m_events.events.isEmpty(), qPrintable(m_events.events.join(u' ')));
}

void TestRigctldChain::overlongLineClosesOnlyThatClient_data()
{
    QTest::addColumn<QByteArray>("line"); // without its line end
    QTest::addColumn<bool>("served");

    // A read padded with blanks up to the length.
    QTest::newRow("1024 bytes") << QByteArray("f").leftJustified(1024, ' ') << true;
    QTest::newRow("1025 bytes") << QByteArray("f").leftJustified(1025, ' ') << false;
    QTest::newRow("1 MB") << QByteArray(1024 * 1024, 'F') << false;
}

void TestRigctldChain::overlongLineClosesOnlyThatClient()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, served);

    const auto refusals = [&] { return m_chain->serverLog().count(u"a line longer than 1024 bytes"_s); };
    const qsizetype refusedBefore = refusals();
    RawClient client(m_chain->serverPort());
    QVERIFY(client.connected());
    client.send(line + '\n');
    if (served) {
        QCOMPARE(client.receive(), QByteArray("14074000\n"));
        QCOMPARE(client.ask("f\n"), QByteArray("14074000\n"));
        QCOMPARE(refusals(), refusedBefore);
    } else {
        QCOMPARE(client.receive(), QByteArray("RPRT -1\n"));
        QVERIFY(client.closedByPeer());
        QTRY_COMPARE_WITH_TIMEOUT(refusals(), refusedBefore + 1, kWait);
    }
    QVERIFY(servesReads());
    QVERIFY(m_events.events.isEmpty());
}

void TestRigctldChain::silentHalfLineAndNonReadingClientsStallNobody()
{
    RawClient silent(m_chain->serverPort());
    RawClient half(m_chain->serverPort());
    QVERIFY(silent.connected() && half.connected());
    half.send("F 70");
    {
        RawClient vanishing(m_chain->serverPort());
        QVERIFY(vanishing.connected());
        vanishing.send("F 7");
    }
    // Asks for far more than it reads: the server stops answering it, not the others.
    RawClient deaf(m_chain->serverPort());
    QVERIFY(deaf.connected());
    deaf.socket().setReadBufferSize(1);
    const qint64 before = ProcStats::statusKiB(m_chain->serverPid(), "VmRSS");
    for (int i = 0; i < 20000; ++i)
        deaf.socket().write("\\dump_state\n");
    deaf.socket().flush();
    for (int round = 0; round < 20; ++round)
        QVERIFY(servesReads());
    const qint64 after = ProcStats::statusKiB(m_chain->serverPid(), "VmRSS");
#ifndef __SANITIZE_ADDRESS__
    // 20000 answers of about 1 kB would be 20 MB, of which the kernel's buffers take a few; the
    // server holds at most its cap for this client. (AddressSanitizer keeps freed memory resident
    // for a while, so there the figure says nothing.)
    QVERIFY2(after - before < 2048, qPrintable(u"%1 KiB -> %2 KiB"_s.arg(before).arg(after)));
#else
    Q_UNUSED(before);
    Q_UNUSED(after);
#endif
    QVERIFY(m_events.events.isEmpty());
}

void TestRigctldChain::aHundredClientsAreServedTheNextIsRefused()
{
    // Refusals are logged together now and then, not one line each.
    const auto refusals = [&] {
        return m_chain->serverLog().count(
            QRegularExpression(u"refused \\d+ connection\\(s\\): 100 clients"_s));
    };
    const qsizetype refusedBefore = refusals();
    // One after the other, each served before the next comes: the hundredth too.
    std::vector<std::unique_ptr<RawClient>> crowd;
    for (int i = 0; i < 100; ++i) {
        crowd.push_back(std::make_unique<RawClient>(m_chain->serverPort()));
        QVERIFY(crowd.back()->connected());
        QCOMPARE(crowd.back()->ask("f\n"), QByteArray("14074000\n"));
    }
    RawClient extra(m_chain->serverPort());
    QVERIFY(extra.connected()); // the kernel accepts; the server closes it unanswered
    extra.send("f\n");
    QVERIFY(extra.closedByPeer());
    QCOMPARE(extra.socket().readAll(), QByteArray());
    QTRY_VERIFY_WITH_TIMEOUT(refusals() > refusedBefore, kWait);
    // The hundred are still served, and one that leaves makes room for another.
    QCOMPARE(crowd.front()->ask("f\n"), QByteArray("14074000\n"));
    QCOMPARE(crowd.back()->ask("f\n"), QByteArray("14074000\n"));
    crowd.pop_back();
    // Until the server has seen that client go, a newcomer is still one too many. Once one is
    // served it stays: QTRY looks once more after success, and another one then would be the
    // 101st again.
    std::unique_ptr<RawClient> newcomer;
    bool served = false;
    const auto joins = [&] {
        if (!served) {
            newcomer = std::make_unique<RawClient>(m_chain->serverPort());
            served = newcomer->connected() && newcomer->ask("f\n") == "14074000\n";
        }
        return served;
    };
    QTRY_VERIFY_WITH_TIMEOUT(joins(), kWait);
}

// Rigbus that does not answer in time, against no way to Rigbus at all: a client must be able to
// tell a slow hub (RIG_ETIMEOUT) from a missing one (RIG_EIO). A read needs no way to Rigbus while
// Rigbus's count of its changes shows that the copy here has them all: with the bus stopped,
// nobody can write.
void TestRigctldChain::rigbusFaultsAnswerTheirOwnErrors_data()
{
    QTest::addColumn<QString>("stopped"); // "Rigbus" or "the bus"
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("answer");

    QTest::newRow("a set Rigbus does not answer")
        << u"Rigbus"_s << QByteArray("F 7030000\n") << QByteArray("RPRT -5\n");
    QTest::newRow("a read with no way to Rigbus")
        << u"the bus"_s << QByteArray("f\n") << QByteArray("14074000\n");
    QTest::newRow("a set with no way to Rigbus")
        << u"the bus"_s << QByteArray("F 7030000\n") << QByteArray("RPRT -6\n");
}

void TestRigctldChain::rigbusFaultsAnswerTheirOwnErrors()
{
    QFETCH(QString, stopped);
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, answer);

    const bool rigbus = stopped == u"Rigbus"_s;
    const qint64 pid = rigbus ? qint64(Rigbus::bus().interface()->servicePid(Rigbus::serviceName()).value())
                              : m_bus->daemonPid();
    RawClient client(m_chain->serverPort());
    QVERIFY(client.connected());
    QCOMPARE(client.ask("f\n"), QByteArray("14074000\n"));
    {
        const StopProcess::Stopped frozen(pid);
        QVERIFY(frozen.ok());
        QCOMPARE(client.ask(line), answer);
    }
    if (rigbus) {
        // Rigbus carries the late request out once it runs again.
        QTRY_VERIFY_WITH_TIMEOUT(m_events.events.contains(u"RaiseFreq"_s), kWait);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(servesReads(), kWait);
        QVERIFY2(m_events.events.isEmpty(), qPrintable(m_events.events.join(u' ')));
    }
}

qint64 TestRigctldChain::unreadByServer(quint16 clientPort)
{
    QFile table(u"/proc/net/tcp"_s);
    if (!table.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray local = "0100007F:" + QByteArray::number(m_chain->serverPort(), 16).toUpper().rightJustified(4, '0');
    const QByteArray remote = "0100007F:" + QByteArray::number(clientPort, 16).toUpper().rightJustified(4, '0');
    for (const QByteArray &line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // sl local_address rem_address st tx_queue:rx_queue ...
        if (fields.size() > 4 && fields.at(1) == local && fields.at(2) == remote)
            return fields.at(4).split(':').value(1).toLongLong(nullptr, 16);
    }
    return -1;
}

// A set first asks the bus daemon, which here does not answer: that client waits, until the bus
// runs again or the server's one-second bound runs out. Meanwhile another client's read, which
// the copy can answer, is answered at once: the server does not stand still while one client's
// question to the bus is out. (A server that waited would answer the set only after its bound,
// with RPRT -6, and the read after that.)
void TestRigctldChain::aReadFromTheCopyWaitsForNoOtherClientsRoundTrip()
{
    RawClient setter(m_chain->serverPort());
    RawClient reader(m_chain->serverPort());
    QVERIFY(setter.connected() && reader.connected());
    QCOMPARE(reader.ask("f\n"), QByteArray("14074000\n"));
    {
        const StopProcess::Stopped frozen(m_bus->daemonPid());
        QVERIFY(frozen.ok());
        setter.send("F 7030000\n");
        // The reader asks only once the server has taken the set's line in: its side of the
        // setter's connection holds nothing unread any more.
        QTRY_VERIFY_WITH_TIMEOUT(unreadByServer(setter.socket().localPort()) == 0, kWait);
        QCOMPARE(reader.ask("f\n"), QByteArray("14074000\n"));
        QCOMPARE(setter.socket().bytesAvailable(), 0);
        QVERIFY(!setter.socket().waitForReadyRead(0));
        QCOMPARE(setter.socket().bytesAvailable(), 0);
    }
    // Awake again, the bus answers the set's question, and the set goes through; unless the
    // server's bound ran out first.
    const QByteArray set = setter.receive();
    QVERIFY2(set == "RPRT 0\n" || set == "RPRT -6\n", set.constData());
    if (set == "RPRT 0\n")
        QCOMPARE(setter.ask("F 14074000\n"), QByteArray("RPRT 0\n"));
    QTRY_VERIFY_WITH_TIMEOUT(servesReads(), kWait);
}

// Rigbus takes the request and tells its listeners, but no rig-control program is there to carry
// it out, and none tells Rigbus the rig is gone (CAT stays 1).
void TestRigctldChain::aSetTheRigNeverCarriesOutTimesOut()
{
    m_chain->killBridge();
    RawClient client(m_chain->serverPort());
    QVERIFY(client.connected());
    QCOMPARE(client.ask("F 7030000\n"), QByteArray("RPRT -5\n"));
    QCOMPARE(record(u"CAT"_s).toInt(), 1);
    QCOMPARE(m_events.events, QStringList{u"RaiseFreq"_s});
    // The client is served on.
    QCOMPARE(client.ask("f\n"), QByteArray("14074000\n"));
    QVERIFY2(m_chain->startBridge(), qPrintable(m_chain->error()));
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    const bool vfoMode = args.removeAll(u"--vfo-mode"_s) > 0;
    TestRigctldChain test(vfoMode);
    return QTest::qExec(&test, args);
}

#include "tst_rigctld_chain.moc"
