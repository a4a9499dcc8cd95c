// SPDX-License-Identifier: GPL-3.0-or-later
// Two machines on one broker: a real mosquitto with a login, two private session buses each with
// its own Rigbus and rigbus-mqtt (the station's beside hamlib's dummy rig behind rigctld and
// rigbus-hamlib, the remote's on its own), mosquitto_pub/mosquitto_sub and the rigbus client as
// the programs a user would run.
#include "MosquittoBroker.h"
#include "PrivateBus.h"
#include "ProcStats.h"
#include "Program.h"
#include "RigbusMachine.h"
#include "RigctldProcess.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusVariant>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <RbConnector.h>
#include <RbMan.h>
#include <Rigbus.h>
#include <memory>
#include <signal.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// In milliseconds, and an upper limit rather than a pause: the QTRY macros poll and go on as soon
// as the condition holds, so a generous value only costs time when something fails.
constexpr int kWait = 20000;
const QString kMqtt = QStringLiteral(TARN_BUILD_DIR "/rigbus-mqtt/rigbus-mqtt");
const QString kHamlib = QStringLiteral(TARN_BUILD_DIR "/rigbus-hamlib/rigbus-hamlib");
const QString kCli = QStringLiteral(TARN_BUILD_DIR "/rigbus/rigbus");
const QString kStation = QStringLiteral("shack");
// Repeats the name in kStation, so the two have to be changed together.
const QString kRoot = QStringLiteral("rigbus/shack/");

} // namespace

// The cases share one set of running programs and one record on each machine, and QTest runs the
// slots in the order they are declared here. Later cases therefore start from what earlier ones
// left behind. Cases that kill something bring it back before they end, except
// stationStoppedSaysOffline, which ends the read-only bridge for good: anything that needs that
// bridge has to stand before it.
class TestMqttBridge : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void stationValuesReachTheRemote_data();
    void stationValuesReachTheRemote();
    void remoteCallReachesTheRig();
    void aWholeChangeAtTheStationIsWholeAtTheRemote();
    void stationPublishesEvents();
    void stationSaysItIsAlive();
    void brokerRequestsReachTheStation_data();
    void brokerRequestsReachTheStation();
    void fastPropertyIsThinnedAndEndsOnItsNewestValue();
    void wholeRecordIsOneRetainedObject();
    void wholeRecordNeverMixesTwoCommands();
    void badInputChangesNothing_data();
    void badInputChangesNothing();
    void floodKeepsMemoryBounded();
    void rigbusGoneAndBack_data();
    void rigbusGoneAndBack();
    void brokerKilledAndRestarted();
    void stationKilledLeavesOffline();
    void stationStoppedSaysOffline();
    void badCommandLinesAreRefused_data();
    void badCommandLinesAreRefused();
    void brokerRefusalsAreToldOnceAndRetriedSlowly_data();
    void brokerRefusalsAreToldOnceAndRetriedSlowly();
    void stationOverTls();
    void tlsBrokerOfAnotherCaIsRefused();

private:
    QStringList bridgeArgs(const QString &role, const QString &station = kStation) const;
    QStringList tlsStationArgs(const QString &station, const QString &cafile) const;
    QString runCli(const RigbusMachine &machine, const QStringList &args);
    // Counts up before returning, so the first sentinel is 101 and no two are equal. Waiting for
    // one therefore cannot be satisfied by the sentinel of an earlier case.
    int nextSentinel() { return ++m_sentinel; }

    // Null until initTestCase() has run. The _data slots may still use the broker's address and
    // files, because QTest calls initTestCase() before any of them.
    std::unique_ptr<MosquittoBroker> m_broker;
    std::unique_ptr<MosquittoBroker> m_tlsBroker;
    std::unique_ptr<RigctldProcess> m_rig;
    RigbusMachine m_stationPc{u"station"_s};
    RigbusMachine m_remotePc{u"remote"_s};
    // Members are destroyed in reverse order of declaration, so the programs go before the buses
    // and the brokers they are connected to, even when a run is cut short.
    Program m_hamlib{u"rigbus-hamlib"_s};
    Program m_station{u"station"_s};
    Program m_readOnly{u"read-only"_s};
    Program m_remote{u"remote"_s};
    int m_sentinel = 100;
};

QStringList TestMqttBridge::bridgeArgs(const QString &role, const QString &station) const
{
    return m_broker->bridgeArgs(role, station);
}

QStringList TestMqttBridge::tlsStationArgs(const QString &station, const QString &cafile) const
{
    QStringList args = bridgeArgs(u"station"_s, station);
    // Overwrites the value that follows --broker. If bridgeArgs() stopped passing that option,
    // indexOf() would return -1 and this would replace the first entry instead. The login stays
    // the one of m_broker, so the TLS broker has to accept the same name and password.
    args[args.indexOf(u"--broker"_s) + 1] = m_tlsBroker->address();
    return args << u"--cafile"_s << cafile;
}

void TestMqttBridge::initTestCase()
{
    m_broker = std::make_unique<MosquittoBroker>();
    // A failure in this slot makes QTest skip all the test cases, so the error text of the helper
    // is the only explanation a run would give.
    QVERIFY2(m_broker->start(), qPrintable(m_broker->error()));
    m_tlsBroker = std::make_unique<MosquittoBroker>();
    m_tlsBroker->enableTls();
    QVERIFY2(m_tlsBroker->start(), qPrintable(m_tlsBroker->error()));
    m_rig = std::make_unique<RigctldProcess>();
    QVERIFY2(m_rig->start(), qPrintable(m_rig->error()));
    QVERIFY(m_stationPc.start());
    QVERIFY(m_remotePc.start());

    // The rig has to be up first, since its port is only asked for here and passed on the command
    // line.
    QVERIFY(
        m_hamlib.start(kHamlib, {u"--port"_s, QString::number(m_rig->port())}, m_stationPc.environment()));
    QVERIFY(m_station.start(kMqtt, bridgeArgs(u"station"_s), m_stationPc.environment()));
    // This bridge sits on the same session bus as the station's and so serves the same Rigbus, but
    // under the station name "ro". Its topics stay apart from those of "shack", and a request it
    // let through would show in the record the tests read.
    QVERIFY(m_readOnly.start(kMqtt, bridgeArgs(u"station"_s, u"ro"_s) << u"--read-only"_s,
                             m_stationPc.environment()));
    QVERIFY(m_remote.start(kMqtt, bridgeArgs(u"remote"_s), m_remotePc.environment()));

    // The rig answers at the station, and the remote knows it.
    QTRY_COMPARE_WITH_TIMEOUT(m_stationPc.value(u"CAT"_s).toInt(), 1, kWait);
    // Reaching this value proves the whole chain from the rig through both bridges and the broker,
    // so the cases can start without waiting for connections of their own.
    QTRY_COMPARE_WITH_TIMEOUT(m_remotePc.value(u"CAT"_s).toInt(), 1, kWait);
    QTRY_COMPARE_WITH_TIMEOUT(m_remotePc.value(u"Transceiver"_s).toString(), u"Hamlib Dummy"_s, kWait);
}

void TestMqttBridge::cleanupTestCase()
{
    // These two must still be able to end in an orderly way after everything the cases did to
    // them. The read-only bridge has normally been ended by stationStoppedSaysOffline, so its stop
    // is not checked.
    QVERIFY(m_remote.terminate());
    QVERIFY(m_station.terminate());
    m_readOnly.stop();
    m_hamlib.stop();
    m_stationPc.release();
    m_remotePc.release();
}

// Returns what the client printed, without surrounding white space. On a timeout or a non-zero
// exit it returns a text naming the arguments, so the caller's comparison fails with a readable
// message instead of taking an empty output for success.
QString TestMqttBridge::runCli(const RigbusMachine &machine, const QStringList &args)
{
    QProcess cli;
    cli.setProcessEnvironment(machine.environment());
    cli.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Connected before the start, so even a client that ends at once cannot finish unnoticed. A
    // program that cannot be started never emits this signal; the wait then runs out and counts as
    // a failure.
    QSignalSpy finished(&cli, &QProcess::finished);
    cli.start(kCli, args);
    if (!finished.wait(kWait) || cli.exitCode() != 0)
        return u"<rigbus %1 failed>"_s.arg(args.join(u' '));
    return QString::fromUtf8(cli.readAllStandardOutput()).trimmed();
}

void TestMqttBridge::stationValuesReachTheRemote_data()
{
    QTest::addColumn<QString>("property");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QVariant>("stored"); // what both records then hold
    QTest::addColumn<QByteArray>("retained");

    QTest::newRow("Band") << u"Band"_s << QVariant::fromValue(qint32(7)) << QVariant::fromValue(qint32(7))
                          << QByteArray("7");
    QTest::newRow("Freq") << u"Freq"_s << QVariant::fromValue(21.074) << QVariant::fromValue(21.074)
                          << QByteArray("21.074");
    // 0.1 has no exact binary form. The payload must be the short text that reads back to the same
    // number, not a string of digits such as 0.10000000000000001.
    QTest::newRow("Double 0.1") << u"dData"_s << QVariant::fromValue(0.1) << QVariant::fromValue(0.1)
                                << QByteArray("0.1");
    QTest::newRow("negative Long") << u"RPT"_s << QVariant::fromValue(qint32(-1))
                                   << QVariant::fromValue(qint32(-1)) << QByteArray("-1");
    QTest::newRow("UTF-8 text") << u"sData"_s << QVariant::fromValue(u"Grüße ✓ 73"_s)
                                << QVariant::fromValue(u"Grüße ✓ 73"_s) << u"Grüße ✓ 73"_s.toUtf8();
    // The record pads this text to 12 characters: six letters and six spaces. The spaces travel
    // through the broker as well, so the retained payload has them too.
    QTest::newRow("fixed text") << u"CallSign"_s << QVariant::fromValue(u"DL1ABC"_s)
                                << QVariant::fromValue(u"DL1ABC      "_s) << QByteArray("DL1ABC      ");
}

void TestMqttBridge::stationValuesReachTheRemote()
{
    QFETCH(QString, property);
    QFETCH(QVariant, value);
    QFETCH(QVariant, stored);
    QFETCH(QByteArray, retained);

    QVERIFY(m_stationPc.put(property, value));
    QTRY_COMPARE_WITH_TIMEOUT(m_remotePc.value(property), stored, kWait);
    // What any MQTT client sees, retained for late subscribers.
    QCOMPARE(m_broker->subscribe(kRoot + u"rig/"_s + property, 1),
             QStringList{kRoot + u"rig/"_s + property + u' ' + QString::fromUtf8(retained)});
    // And the remote's programs read it as if the rig were local.
    QCOMPARE(runCli(m_remotePc, {u"get"_s, property}), QString::fromUtf8(retained).trimmed());
}

// A change the station's Rigbus took whole is written whole at the remote too: a program there
// never sees one field of it without the other.
void TestMqttBridge::aWholeChangeAtTheStationIsWholeAtTheRemote()
{
    // Both fields are derived from one number, so a record is whole exactly when they add up to
    // zero. For example 7/-7 is whole, while 8/-7 holds halves of two changes.
    const auto pair = [](int n) {
        return QVariantMap{{u"lData1"_s, QVariant::fromValue(qint32(n))},
                           {u"lData2"_s, QVariant::fromValue(-qint32(n))}};
    };
    QStringList mixed;
    for (int n = 1; n <= 200; ++n) {
        QVERIFY(m_stationPc.putAll(pair(n)));
        // The record is fetched in a single call. Reading the two fields one after the other could
        // straddle a change and report a mixture that never existed.
        const QVariantMap seen = m_remotePc.values();
        const int one = seen.value(u"lData1"_s).toInt(), two = seen.value(u"lData2"_s).toInt();
        // The loop does not wait for the remote, so seeing an older pair is fine and only a mixed
        // one counts. The first five are enough for the message.
        if (one != -two && mixed.size() < 5)
            mixed << u"%1/%2"_s.arg(one).arg(two);
    }
    // Intermediate pairs may be skipped on the way, but the last one has to arrive. Once lData1
    // shows it, lData2 is compared without another wait, because both must have been written
    // together.
    QTRY_COMPARE_WITH_TIMEOUT(m_remotePc.value(u"lData1"_s).toInt(), 200, kWait);
    QCOMPARE(m_remotePc.value(u"lData2"_s).toInt(), -200);
    QVERIFY2(mixed.isEmpty(),
             qPrintable(u"the remote showed halves of two changes: "_s + mixed.join(u", "_s)));
}

void TestMqttBridge::remoteCallReachesTheRig()
{
    // At the remote desk, as a logger would: the command goes to the station, the station's
    // Rigbus tells rigbus-hamlib, the dummy rig tunes, and the new frequency comes back.
    QCOMPARE(runCli(m_remotePc, {u"call"_s, u"SetFreq"_s, u"7.074"_s}), QString());
    // The rig reports in hertz, the record holds megahertz: 7.074 becomes 7074000.
    QTRY_COMPARE_WITH_TIMEOUT(m_rig->rigctl({u"f"_s}).value(0), u"7074000"_s, kWait);
    QTRY_COMPARE_WITH_TIMEOUT(m_remotePc.value(u"Freq"_s).toDouble(), 7.074, kWait);
    // No wait is needed: the request is stored in the station's NewFreq before rigbus-hamlib can
    // act on it, and the rig has already tuned.
    QCOMPARE(m_stationPc.value(u"NewFreq"_s).toDouble(), 7.074);
    // Follows from the frequency, since 7.074 lies in the 40 m band, which is number 3. It is
    // compared at once, so Band must not reach the remote later than Freq does.
    QCOMPARE(m_remotePc.value(u"Band"_s).toInt(), 3);
}

void TestMqttBridge::stationPublishesEvents()
{
    // The retained status arrives first: from then on the subscription is in place.
    QProcess sub;
    sub.setProcessEnvironment(m_broker->clientEnvironment());
    // The subscriber ends by itself after two messages (-C 2), the status and one event, or gives
    // up after 20 seconds (-W 20).
    sub.start(u"mosquitto_sub"_s,
              {u"-h"_s, u"127.0.0.1"_s, u"-p"_s, QString::number(m_broker->port()), u"-v"_s, u"-t"_s,
               kRoot + u"status"_s, u"-t"_s, kRoot + u"event/#"_s, u"-C"_s, u"2"_s, u"-W"_s, u"20"_s});
    QVERIFY(sub.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(sub.canReadLine(), kWait);
    QCOMPARE(sub.readLine().trimmed(), (kRoot + u"status online"_s).toUtf8());

    QCOMPARE(runCli(m_stationPc, {u"call"_s, u"SetOK"_s}), QString());
    // Waiting for the process to end rather than for a line makes sure that all of its output is
    // there to compare.
    QTRY_COMPARE_WITH_TIMEOUT(sub.state(), QProcess::NotRunning, kWait);
    // Events carry no arguments: an empty payload, which mosquitto_sub shows as "(null)".
    QCOMPARE(sub.readAll().trimmed(), (kRoot + u"event/OK (null)"_s).toUtf8());
}

// Asking for two messages is what shows the repetition: one left at the broker would be delivered
// once, and the subscription would then wait in vain for the second.
void TestMqttBridge::stationSaysItIsAlive()
{
    // Not retained: what arrives is the station speaking now, with the interval to expect it at.
    QCOMPARE(m_broker->subscribe(kRoot + u"heartbeat"_s, 2),
             QStringList({kRoot + u"heartbeat 1000"_s, kRoot + u"heartbeat 1000"_s}));
}

void TestMqttBridge::brokerRequestsReachTheStation_data()
{
    QTest::addColumn<QString>("station");
    QTest::addColumn<QString>("topic");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("property");
    QTest::addColumn<QVariant>("expected"); // invalid: must stay as it was

    QTest::newRow("set Band") << kStation << u"rig/Band/set"_s << QByteArray("6") << u"Band"_s
                              << QVariant::fromValue(qint32(6));
    // This text is padded to 30 characters: the five of "hello" and 25 spaces.
    QTest::newRow("set Comment") << kStation << u"rig/NewComment/set"_s << QByteArray("hello")
                                 << u"NewComment"_s << QVariant::fromValue(u"hello"_s + QString(25, u' '));
    QTest::newRow("call SetMemory") << kStation << u"rig/SetMemory/call"_s << QByteArray("[12]")
                                    << u"NewMemory"_s << QVariant::fromValue(qint32(12));
    // The arguments come as one JSON array in the order of the command's parameters. Only the
    // middle one is looked at, which also shows that they are not shifted.
    QTest::newRow("call SetSpot") << kStation << u"rig/SetSpot/call"_s
                                  << QByteArray(R"([14.02,"EA8XY","cq"])") << u"NewCallSign"_s
                                  << QVariant::fromValue(u"EA8XY       "_s);
    // The station name selects the bridge: "ro" leads to the read-only one, which has to refuse
    // the same kind of request that the rows above see carried out.
    QTest::newRow("read-only set") << u"ro"_s << u"rig/Band/set"_s << QByteArray("9") << u"Band"_s
                                   << QVariant();
    QTest::newRow("read-only call") << u"ro"_s << u"rig/SetBand/call"_s << QByteArray("[9]") << u"NewBand"_s
                                    << QVariant();
}

void TestMqttBridge::brokerRequestsReachTheStation()
{
    QFETCH(QString, station);
    QFETCH(QString, topic);
    QFETCH(QByteArray, payload);
    QFETCH(QString, property);
    QFETCH(QVariant, expected);

    const QVariant before = m_stationPc.value(property);
    const QString full = u"rigbus/%1/%2"_s.arg(station, topic);
    // The log grows over the whole run, so the count before the request is taken and exactly one
    // more line is expected afterwards.
    const int refused = m_readOnly.lines(u"read-only: ignored "_s + full);
    QVERIFY(m_broker->publish(full, payload));
    if (expected.isValid()) {
        QTRY_COMPARE_WITH_TIMEOUT(m_stationPc.value(property), expected, kWait);
    } else {
        // The refusal is awaited before the value is compared. Right after publishing, the value
        // would be unchanged simply because the bridge had not seen the request yet.
        QTRY_COMPARE_WITH_TIMEOUT(m_readOnly.lines(u"read-only: ignored "_s + full), refused + 1, kWait);
        QCOMPARE(m_stationPc.value(property), before);
    }
}

void TestMqttBridge::badInputChangesNothing_data()
{
    QTest::addColumn<bool>("atRemote"); // false: sent to the station's request topics
    QTest::addColumn<QString>("topic");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("logged");
    QTest::addColumn<QString>("property"); // stays as it was

    QTest::newRow("word for a Long") << false << u"rig/Band/set"_s << QByteArray("twenty")
                                     << u"whole number"_s << u"Band"_s;
    QTest::newRow("two dots in a Double")
        << false << u"rig/Freq/set"_s << QByteArray("7.0.74") << u"decimal number"_s << u"Freq"_s;
    QTest::newRow("nan") << false << u"rig/NewFreq/set"_s << QByteArray("nan") << u"decimal number"_s
                         << u"NewFreq"_s;
    // Fits neither the 32-bit Long, whose largest value is 2147483647, nor may it be cut down to
    // one that does.
    QTest::newRow("Long too large") << false << u"rig/Band/set"_s << QByteArray("99999999999")
                                    << u"whole number"_s << u"Band"_s;
    // None of these bytes can occur in UTF-8, so no decoder can take them for text in that
    // encoding.
    QTest::newRow("text not UTF-8") << false << u"rig/sData/set"_s << QByteArray("\xff\xfe\xfd")
                                    << u"not UTF-8"_s << u"sData"_s;
    // There is no record field to watch under an unknown name, so the row watches the property
    // that a lenient match would most likely have hit.
    QTest::newRow("unknown property")
        << false << u"rig/Frequency/set"_s << QByteArray("7") << u"no property Frequency"_s << u"Freq"_s;
    QTest::newRow("unknown command") << false << u"rig/SetFrequency/call"_s << QByteArray("[7]")
                                     << u"no command SetFrequency"_s << u"NewFreq"_s;
    QTest::newRow("invalid JSON") << false << u"rig/SetFreq/call"_s << QByteArray("[7.0") << u"JSON array"_s
                                  << u"NewFreq"_s;
    QTest::newRow("too few arguments") << false << u"rig/SetRPT/call"_s << QByteArray("[600]")
                                       << u"takes 2 argument(s), not 1"_s << u"NewRPTOffset"_s;
    QTest::newRow("string for a number") << false << u"rig/SetFreq/call"_s << QByteArray(R"(["7.074"])")
                                         << u"must be a number"_s << u"NewFreq"_s;
    // Must be refused rather than cut to 2, which would be a valid band.
    QTest::newRow("fraction for a Long") << false << u"rig/SetBand/call"_s << QByteArray("[2.5]")
                                         << u"must be a whole number"_s << u"NewBand"_s;
    QTest::newRow("1 MB value") << false << u"rig/sData/set"_s << QByteArray(1024 * 1024, 'x')
                                << u"1048576 bytes"_s << u"sData"_s;
    // The brackets and quotes make this payload four bytes longer than the megabyte inside,
    // 1048580, so the row looks for the wording of the message instead of the plain size used
    // above.
    QTest::newRow("1 MB call") << false << u"rig/SetCallSign/call"_s
                               << "[\"" + QByteArray(1024 * 1024, 'x') + "\"]" << u"bytes is more than"_s
                               << u"NewCallSign"_s;

    // From here on the test plays the station: it publishes on the topics the remote bridge
    // listens to, past the real station. The messages are not retained, so they are gone once
    // handled.
    QTest::newRow("remote: word for a Long")
        << true << u"rig/Band"_s << QByteArray("twenty") << u"whole number"_s << u"Band"_s;
    QTest::newRow("remote: unknown property")
        << true << u"rig/Frequency"_s << QByteArray("7") << u"no property Frequency"_s << u"Freq"_s;
    // A topic that is not meant for the remote is passed over without a log line. The empty text
    // makes the test skip the log and check only the record.
    QTest::newRow("remote: request topic")
        << true << u"rig/Freq/get"_s << QByteArray("7") << QString() << u"Freq"_s;
    // Watches CAT, because that is the field the remote changes when a station comes or goes.
    QTest::newRow("remote: odd status")
        << true << u"status"_s << QByteArray("maybe") << u"neither online nor offline"_s << u"CAT"_s;
    QTest::newRow("remote: 1 MB value")
        << true << u"rig/sData"_s << QByteArray(1024 * 1024, 'y') << u"1048576 bytes"_s << u"sData"_s;
}

void TestMqttBridge::badInputChangesNothing()
{
    QFETCH(bool, atRemote);
    QFETCH(QString, topic);
    QFETCH(QByteArray, payload);
    QFETCH(QString, logged);
    QFETCH(QString, property);

    RigbusMachine &machine = atRemote ? m_remotePc : m_stationPc;
    Program &bridge = atRemote ? m_remote : m_station;
    const QVariant before = machine.value(property);
    // Without this a misspelt property would read as invalid both before and after, and the final
    // comparison would pass without testing anything.
    QVERIFY(before.isValid());
    const int lines = logged.isEmpty() ? 0 : bridge.lines(logged);

    QVERIFY(m_broker->publish(kRoot + topic, payload));
    // A good value sent after the bad one arrives after it: once it is in, the bad one was handled.
    const int sentinel = nextSentinel();
    // The sentinel has to come through the same bridge as the bad input. For the remote it is put
    // into the station's record and travels the normal way; for the station it is a request like
    // the bad one.
    if (atRemote)
        QVERIFY(m_stationPc.put(u"lData2"_s, QVariant::fromValue(qint32(sentinel))));
    else
        QVERIFY(m_broker->publish(kRoot + u"rig/lData2/set"_s, QByteArray::number(sentinel)));
    QTRY_COMPARE_WITH_TIMEOUT(machine.value(u"lData2"_s).toInt(), sentinel, kWait);

    QCOMPARE(machine.value(property), before);
    // The line may still be on its way through the pipe.
    if (!logged.isEmpty())
        QTRY_COMPARE_WITH_TIMEOUT(bridge.lines(logged), lines + 1, kWait);
    // Ignoring the input is not enough: a bridge that ended on it would leave the property
    // unchanged as well.
    QVERIFY(bridge.isRunning());
}

void TestMqttBridge::floodKeepsMemoryBounded()
{
    // The baseline is taken from the running bridges, so what earlier cases made them allocate
    // does not count towards the growth.
    const qint64 stationKiB = ProcStats::statusKiB(m_station.pid(), "VmRSS");
    const qint64 remoteKiB = ProcStats::statusKiB(m_remote.pid(), "VmRSS");
    QVERIFY(stationKiB > 0 && remoteKiB > 0);

    // 20,000 bad requests at the station and 20,000 retained junk values at the remote, as fast
    // as mosquitto_pub sends them (one line, one message), then 40 MB in messages of 1 MB each:
    // kept, they would show.
    QByteArray lines;
    // Each line is an array that is never closed, such as "[17", so every request reaches the JSON
    // parser and fails there.
    for (int i = 0; i < 20000; ++i)
        lines += "[" + QByteArray::number(i) + "\n";
    QVERIFY(m_broker->publishLines(kRoot + u"rig/SetFreq/call"_s, lines));
    QVERIFY(m_broker->publishLines(kRoot + u"rig/Junk"_s, lines, true));
    const QByteArray megabyte(1024 * 1024, 'x');
    for (int i = 0; i < 20; ++i) {
        // The two topics go to different bridges, so each of them gets 20 of the 40 messages.
        QVERIFY(m_broker->publish(kRoot + u"rig/sData/set"_s, megabyte));
        QVERIFY(m_broker->publish(kRoot + u"rig/sData"_s, megabyte));
    }

    // One sentinel for each direction: the first has to pass the remote's queue, the second the
    // station's. Once both are in, the flood before them has been dealt with and the memory can be
    // measured.
    const int sentinel = nextSentinel();
    QVERIFY(m_stationPc.put(u"lData2"_s, QVariant::fromValue(qint32(sentinel))));
    QTRY_COMPARE_WITH_TIMEOUT(m_remotePc.value(u"lData2"_s).toInt(), sentinel, kWait);
    QVERIFY(m_broker->publish(kRoot + u"rig/lData1/set"_s, QByteArray::number(sentinel)));
    QTRY_COMPARE_WITH_TIMEOUT(m_stationPc.value(u"lData1"_s).toInt(), sentinel, kWait);

    const qint64 stationGrew = ProcStats::statusKiB(m_station.pid(), "VmRSS") - stationKiB;
    const qint64 remoteGrew = ProcStats::statusKiB(m_remote.pid(), "VmRSS") - remoteKiB;
    // The limit of 16 MB is below the 20 MB of large messages sent to each bridge, so a bridge
    // that kept them would exceed it even without the 20,000 small ones.
    QVERIFY2(stationGrew < 16 * 1024, qPrintable(u"station grew by %1 KiB"_s.arg(stationGrew)));
    QVERIFY2(remoteGrew < 16 * 1024, qPrintable(u"remote grew by %1 KiB"_s.arg(remoteGrew)));
    // The flood is told about, not written out line by line.
    QVERIFY(m_station.lines(u"JSON array"_s) < 100);
    QVERIFY(m_remote.lines(u"no property Junk"_s) < 100);
    QVERIFY(m_broker->publish(kRoot + u"rig/Junk"_s, QByteArray(), true)); // drops the retained junk
}

void TestMqttBridge::rigbusGoneAndBack_data()
{
    QTest::addColumn<bool>("atRemote");
    QTest::newRow("station's Rigbus") << false;
    QTest::newRow("remote's Rigbus") << true;
}

void TestMqttBridge::rigbusGoneAndBack()
{
    QFETCH(bool, atRemote);
    RigbusMachine &machine = atRemote ? m_remotePc : m_stationPc;
    Program &bridge = atRemote ? m_remote : m_station;

    const int lost = bridge.lines(u"lost Rigbus"_s);
    // The process has to be looked up while the test is still attached to it; after release()
    // there is nothing to ask.
    const qint64 pid = machine.rigbusPid();
    QVERIFY(pid > 0);
    machine.release();
    QCOMPARE(::kill(pid_t(pid), SIGKILL), 0);
    // Waiting for this line first makes sure that the bridge has noticed the loss, so the recovery
    // checked next belongs to it.
    QTRY_COMPARE_WITH_TIMEOUT(bridge.lines(u"lost Rigbus"_s), lost + 1, kWait);
    // The bridge brings a fresh Rigbus up by itself (activation); this test joins it.
    QTRY_VERIFY_WITH_TIMEOUT(bridge.lines(u"Rigbus is reachable again"_s) > 0 && machine.attach(), kWait);

    // A fresh remote record is filled from what the station told; a fresh station record is filled
    // by rigbus-hamlib and published again.
    QTRY_COMPARE_WITH_TIMEOUT(m_remotePc.value(u"Transceiver"_s).toString(), u"Hamlib Dummy"_s, kWait);
    QTRY_COMPARE_WITH_TIMEOUT(m_remotePc.value(u"CAT"_s).toInt(), 1, kWait);
    const int sentinel = nextSentinel();
    QVERIFY(m_stationPc.put(u"lData2"_s, QVariant::fromValue(qint32(sentinel))));
    // The filled record alone could date from before the loss on the side that was not killed. A
    // fresh value crossing both bridges shows that they work again.
    QTRY_COMPARE_WITH_TIMEOUT(m_remotePc.value(u"lData2"_s).toInt(), sentinel, kWait);
}

void TestMqttBridge::brokerKilledAndRestarted()
{
    // Put together while the first broker runs. The restarted one has to answer at the same
    // address, since the bridges only know the address from their command line.
    const QString again = u"connected to broker %1 again"_s.arg(m_broker->address());
    const int stationAgain = m_station.lines(again);
    const int remoteAgain = m_remote.lines(again);
    m_broker->kill();
    // The remote cannot know the rig any more.
    QTRY_COMPARE_WITH_TIMEOUT(m_remotePc.value(u"CAT"_s).toInt(), 0, kWait);
    // Expects one line in the whole run up to here, so the bridge must report the loss once and
    // not at every failed attempt, and no earlier case may make it lose the broker.
    QTRY_COMPARE_WITH_TIMEOUT(m_station.lines(u"lost broker"_s), 1, kWait);

    // Changed while the broker is away, and the broker comes back with nothing retained.
    QVERIFY(m_stationPc.put(u"Band"_s, QVariant::fromValue(qint32(8))));
    QVERIFY2(m_broker->start(), qPrintable(m_broker->error()));
    // The new broker knows nothing of Band, so 8 can only arrive if the station publishes its
    // whole record again after connecting. The wait is longer because both bridges first have to
    // get round to their next attempt.
    QTRY_COMPARE_WITH_TIMEOUT(m_remotePc.value(u"Band"_s).toInt(), 8, 3 * kWait);
    QTRY_COMPARE_WITH_TIMEOUT(m_remotePc.value(u"CAT"_s).toInt(), 1, kWait);
    QTRY_COMPARE_WITH_TIMEOUT(m_station.lines(again), stationAgain + 1, kWait);
    QTRY_COMPARE_WITH_TIMEOUT(m_remote.lines(again), remoteAgain + 1, kWait);
}

void TestMqttBridge::stationKilledLeavesOffline()
{
    // A kill leaves the bridge no chance to publish anything, unlike the orderly end in
    // stationStoppedSaysOffline.
    m_station.kill();
    // The broker speaks the last will for it.
    QTRY_COMPARE_WITH_TIMEOUT(m_broker->subscribe(kRoot + u"status"_s, 1),
                              QStringList{kRoot + u"status offline"_s}, kWait);
    QTRY_COMPARE_WITH_TIMEOUT(m_remotePc.value(u"CAT"_s).toInt(), 0, kWait);

    // Later cases need the station again. Its "online" must replace the retained "offline", or a
    // remote that subscribes later would take the station for absent.
    QVERIFY(m_station.restart());
    QTRY_COMPARE_WITH_TIMEOUT(m_remotePc.value(u"CAT"_s).toInt(), 1, kWait);
    QCOMPARE(m_broker->subscribe(kRoot + u"status"_s, 1), QStringList{kRoot + u"status online"_s});
}

void TestMqttBridge::stationStoppedSaysOffline()
{
    QCOMPARE(m_broker->subscribe(u"rigbus/ro/status"_s, 1), QStringList{u"rigbus/ro/status online"_s});
    QVERIFY(m_readOnly.terminate());
    // Read once, without retrying: the bridge has to hand its "offline" to the broker before its
    // process ends, not leave it to chance.
    QCOMPARE(m_broker->subscribe(u"rigbus/ro/status"_s, 1), QStringList{u"rigbus/ro/status offline"_s});
}

void TestMqttBridge::badCommandLinesAreRefused_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");

    QTest::newRow("role") << QStringList{u"--role"_s, u"boss"_s} << u"--role must be station or remote"_s;
    QTest::newRow("port") << QStringList{u"--broker"_s, u"localhost:99999"_s}
                          << u"--broker must be HOST:PORT"_s;
    QTest::newRow("no host") << QStringList{u"--broker"_s, u":1883"_s} << u"--broker must be HOST:PORT"_s;
    QTest::newRow("wildcard station")
        << QStringList{u"--station"_s, u"shack/#"_s} << u"--station must be a name"_s;
    // The file exists and can be read, so the only thing wrong with this command line is the
    // missing user name.
    QTest::newRow("password without user") << QStringList{u"--password-file"_s, m_broker->passwordFile()}
                                           << u"--password-file needs --username"_s;
    QTest::newRow("missing password file")
        << QStringList{u"--username"_s, u"station"_s, u"--password-file"_s, u"/nonexistent/password"_s}
        << u"cannot read --password-file /nonexistent/password"_s;
    QTest::newRow("missing CA file") << QStringList{u"--cafile"_s, u"/nonexistent/ca.pem"_s}
                                     << u"cannot read --cafile /nonexistent/ca.pem"_s;
    QTest::newRow("poll interval") << QStringList{u"--poll-interval"_s, u"0"_s}
                                   << u"--poll-interval must be"_s;
    QTest::newRow("stray argument") << QStringList{u"station"_s} << u"unexpected argument station"_s;
}

void TestMqttBridge::badCommandLinesAreRefused()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);

    QProcess bridge;
    bridge.setProcessEnvironment(m_stationPc.environment());
    // Only the faulty options are passed, so each fault has to be found before anything is
    // connected.
    bridge.start(kMqtt, args);
    // The bridge has to end by itself. One that accepted the arguments would go on running until
    // this wait fails.
    QVERIFY(bridge.waitForFinished(kWait));
    QCOMPARE(bridge.exitCode(), 2);
    const QString error = QString::fromUtf8(bridge.readAllStandardError()).trimmed();
    // The table holds just the beginning of each message, so the rest may give further details.
    // The next check keeps the whole to one line, without a usage text behind it.
    QVERIFY2(error.startsWith(u"rigbus-mqtt: "_s + message), qPrintable(error));
    QVERIFY2(!error.contains(u'\n'), qPrintable(error));
}

void TestMqttBridge::brokerRefusalsAreToldOnceAndRetriedSlowly_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("message");

    // The %1 stays in the text here and is replaced by the broker's address in the test.
    QTest::newRow("wrong password")
        << u"--password-file"_s << m_broker->wrongPasswordFile()
        << u"rigbus-mqtt: broker %1 refused the login: check --username and --password-file"_s;
    // A CA of no one's (its key was thrown away) and a broker that speaks no TLS at all.
    QTest::newRow("TLS fails")
        << u"--cafile"_s << QStringLiteral(TARN_SOURCE_DIR "/tests/mqtt/data/test-ca.pem")
        << u"rigbus-mqtt: TLS with broker %1 failed: check --cafile and the broker's certificate"_s;
}

void TestMqttBridge::brokerRefusalsAreToldOnceAndRetriedSlowly()
{
    QFETCH(QString, option);
    QFETCH(QString, value);
    QFETCH(QString, message);

    QStringList args = bridgeArgs(u"station"_s, u"intruder"_s);
    // An option that bridgeArgs() already passes has its value replaced, as with the password
    // file; one that it does not pass, such as --cafile, is appended. Passing an option twice
    // would leave open which value counts.
    if (const qsizetype at = args.indexOf(option); at >= 0)
        args[at + 1] = value;
    else
        args << option << value;
    // Counted beforehand because the broker's log already has the connections of all the earlier
    // cases.
    const int attempts = m_broker->log().count(u"New connection from"_s);
    Program intruder(u"intruder"_s);
    QVERIFY(intruder.start(kMqtt, args, m_stationPc.environment()));

    QTRY_COMPARE_WITH_TIMEOUT(intruder.lines(message.arg(m_broker->address())), 1, kWait);
    // It keeps trying, further apart each time (1, 2, 4 s ...), and says it once.
    QTRY_VERIFY_WITH_TIMEOUT(m_broker->log().count(u"New connection from"_s) >= attempts + 3, 3 * kWait);
    // Checked only after three more connections have been seen, so a message repeated at every
    // attempt would have shown up by now. Any further line with the word "broker" breaks this
    // count.
    QCOMPARE(intruder.lines(u"broker"_s), 2); // the start-up line and the one above
    QCOMPARE(intruder.lines(u"not-the-password"_s), 0);
    QVERIFY(intruder.isRunning());
    // A station that never got in must not have left a status or a value under its name.
    QVERIFY(m_broker->subscribe(u"rigbus/intruder/#"_s, 1, 1).isEmpty());
    // Has to work between two attempts as well, so waiting for the next one must not hold up the
    // end.
    QVERIFY(intruder.terminate());
}

void TestMqttBridge::stationOverTls()
{
    // A broker that speaks TLS alone, its certificate for 127.0.0.1 signed by the CA given: the
    // station's record reaches mosquitto_sub, and a request comes back, both through TLS.
    Program station(u"tls-station"_s);
    // Another bridge on the station's bus, beside the two that use the plain broker. Its own
    // station name and broker keep its topics apart, while the record behind it is the shared one.
    QVERIFY(station.start(kMqtt, tlsStationArgs(u"tls"_s, m_tlsBroker->caFile()), m_stationPc.environment()));
    QCOMPARE(m_tlsBroker->subscribe(u"rigbus/tls/status"_s, 1), QStringList{u"rigbus/tls/status online"_s});
    QTRY_COMPARE_WITH_TIMEOUT(station.lines(u"connected to broker %1"_s.arg(m_tlsBroker->address())), 1,
                              kWait);

    const int sentinel = nextSentinel();
    QVERIFY(m_stationPc.put(u"lData1"_s, QVariant::fromValue(qint32(sentinel))));
    // Asks again until the sentinel is there: the first answers may still carry the value that was
    // retained before the change.
    QTRY_COMPARE_WITH_TIMEOUT(m_tlsBroker->subscribe(u"rigbus/tls/rig/lData1"_s, 1),
                              QStringList{u"rigbus/tls/rig/lData1 %1"_s.arg(sentinel)}, kWait);
    QVERIFY(m_tlsBroker->publish(u"rigbus/tls/rig/lData2/set"_s, QByteArray::number(sentinel)));
    QTRY_COMPARE_WITH_TIMEOUT(m_stationPc.value(u"lData2"_s).toInt(), sentinel, kWait);

    // The failure message starts with "TLS with broker", so no such line may have been written on
    // the way to a connection that works.
    QCOMPARE(station.lines(u"TLS"_s), 0);
    QVERIFY(station.terminate());
    QCOMPARE(m_tlsBroker->subscribe(u"rigbus/tls/status"_s, 1), QStringList{u"rigbus/tls/status offline"_s});
}

void TestMqttBridge::tlsBrokerOfAnotherCaIsRefused()
{
    // The broker's certificate is sound, but not by the CA the station trusts.
    const QString message =
        u"rigbus-mqtt: TLS with broker %1 failed: check --cafile and the broker's certificate"_s.arg(
            m_tlsBroker->address());
    Program station(u"wrong-ca"_s);
    QVERIFY(station.start(kMqtt, tlsStationArgs(u"wrong-ca"_s, m_tlsBroker->otherCaFile()),
                          m_stationPc.environment()));
    QTRY_COMPARE_WITH_TIMEOUT(station.lines(message), 1, kWait);
    // The station turned the certificate down itself, and told the broker why.
    QTRY_VERIFY_WITH_TIMEOUT(m_tlsBroker->log().contains(u"unknown ca"_s), kWait);
    // Checked after the broker has logged the refusal, so an attempt has been completed. Being
    // connected for even a moment would have left this line.
    QCOMPARE(station.lines(u"connected to broker"_s), 0);
    QVERIFY(station.isRunning());
    QVERIFY(m_tlsBroker->subscribe(u"rigbus/wrong-ca/#"_s, 1, 1).isEmpty());
    QVERIFY(station.terminate());
}

void TestMqttBridge::fastPropertyIsThinnedAndEndsOnItsNewestValue()
{
    // The retained values arrive first: from then on the subscription is in place.
    QProcess sub;
    sub.setProcessEnvironment(m_broker->clientEnvironment());
    // Without a message count the subscriber runs until it is killed at the end of the case,
    // because how many messages get through is just what is being measured.
    sub.start(u"mosquitto_sub"_s,
              {u"-h"_s, u"127.0.0.1"_s, u"-p"_s, QString::number(m_broker->port()), u"-v"_s, u"-t"_s,
               kRoot + u"rig/lData2"_s, u"-t"_s, kRoot + u"rig/lData1"_s});
    QVERIFY(sub.waitForStarted());
    QStringList lines;
    // Takes over whatever has arrived and returns the total so far, so it can stand inside the
    // QTRY conditions and is run again at every poll.
    auto readLines = [&] {
        while (sub.canReadLine())
            lines << QString::fromUtf8(sub.readLine()).trimmed();
        return lines.size();
    };
    // One retained value for each of the two topics. Both properties must therefore have been
    // published before, which aWholeChangeAtTheStationIsWholeAtTheRemote has seen to.
    QTRY_COMPARE_WITH_TIMEOUT(readLines(), 2, kWait);
    lines.clear();

    // A value racing through 500 readings as fast as Rigbus takes them, then one other change. Not
    // the S-meter itself: rigbus-hamlib writes that too, whenever the dummy rig's peak rises.
    const int readings = 500;
    for (int i = 1; i <= readings; ++i)
        QVERIFY(m_stationPc.put(u"lData2"_s, QVariant::fromValue(qint32(i))));
    const int sentinel = nextSentinel();
    QVERIFY(m_stationPc.put(u"lData1"_s, QVariant::fromValue(qint32(sentinel))));

    const QString last = kRoot + u"rig/lData2 %1"_s.arg(readings);
    // The comma reads new output before each look at the list; the extra parentheses keep the
    // macro from taking it for a second argument. The match is on the whole line, so 50 is not
    // mistaken for 500.
    QTRY_VERIFY_WITH_TIMEOUT((readLines(), lines.contains(last)), kWait);
    QTRY_VERIFY_WITH_TIMEOUT((readLines(), lines.contains(kRoot + u"rig/lData1 %1"_s.arg(sentinel))), kWait);
    const qsizetype meterMessages = lines.filter(kRoot + u"rig/lData2 "_s).size();
    // Fewer than 100 messages for 500 values. The count is taken after the sentinel on the other
    // topic has arrived, so it covers the whole run.
    QVERIFY2(meterMessages < readings / 5, qPrintable(u"%1 messages for 500 readings"_s.arg(meterMessages)));
    // Thinning may drop any value but the newest, and nothing older may be sent after it, or late
    // subscribers would be left with a stale one.
    QCOMPARE(lines.filter(kRoot + u"rig/lData2 "_s).last(), last);
    sub.kill();
    sub.waitForFinished();
}

namespace {

// The snapshot a line of `mosquitto_sub -v` holds, or an empty object for any other line.
QJsonObject snapshotOf(const QString &line)
{
    // The space at the end separates the whole record from the single properties:
    // "rigbus/shack/rig/Band 7" does not start with this prefix.
    const QString prefix = kRoot + u"rig "_s;
    if (!line.startsWith(prefix))
        return {};
    // Text that is not valid JSON gives a null document, whose object() is empty, so broken
    // snapshots look like missing ones to the callers.
    return QJsonDocument::fromJson(line.mid(prefix.size()).toUtf8()).object();
}

// The record as a JSON reader of the snapshot sees it.
QJsonObject asJson(const QVariantMap &values)
{
    QJsonObject object;
    for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
        // Values that come out of a D-Bus map can still be wrapped in a QDBusVariant, which
        // QJsonValue cannot convert. They are unwrapped first; plain values pass as they are.
        const QVariant value = it.value().metaType() == QMetaType::fromType<QDBusVariant>()
                                   ? it.value().value<QDBusVariant>().variant()
                                   : it.value();
        object.insert(it.key(), QJsonValue::fromVariant(value));
    }
    return object;
}

// One value as JSON writes it, a string in its quotes: a text of spaces is told from an empty one.
QString jsonText(const QJsonValue &value)
{
    if (value.isUndefined())
        return u"(none)"_s;
    return QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact))
        .chopped(1)
        .mid(1);
}

} // namespace

void TestMqttBridge::wholeRecordIsOneRetainedObject()
{
    // Empty texts too: as separate topics they cannot be kept (an empty retained message deletes).
    QVERIFY(m_stationPc.put(u"sData"_s, QVariant::fromValue(QString())));
    QVERIFY(m_stationPc.call(u"SetData"_s, {qint32(0), qint32(0), 0.0, QString()}));
    const auto retained = [this] {
        const QStringList lines = m_broker->subscribe(kRoot + u"rig"_s, 1);
        return lines.isEmpty() ? QJsonObject() : snapshotOf(lines.first());
    };
    // What a late subscriber gets is the whole record, as the station's Rigbus holds it. The dummy
    // rig's S-meter jiggles at every poll, and the snapshot of a busy station is a poll behind: it
    // is not compared, and neither is a field that moves while the snapshot is fetched.
    QJsonObject record;
    const auto differences = [&] {
        const QJsonObject before = asJson(m_stationPc.values());
        record = retained();
        const QJsonObject after = asJson(m_stationPc.values());
        QStringList differ;
        for (auto it = after.constBegin(); it != after.constEnd(); ++it) {
            if (it.key() != u"SMeter"_s && before.value(it.key()) == it.value() &&
                record.value(it.key()) != it.value())
                differ << u"%1: snapshot %2, record %3"_s.arg(it.key(), jsonText(record.value(it.key())),
                                                              jsonText(it.value()));
        }
        if (record.size() != after.size())
            differ << u"%1 fields, not %2"_s.arg(record.size()).arg(after.size());
        return differ.join(u", "_s);
    };
    QTRY_COMPARE_WITH_TIMEOUT(differences(), QString(), kWait);
    QCOMPARE(record.size(), 59);
    QCOMPARE(record.value(u"sData"_s), QJsonValue(u""_s));
    QCOMPARE(record.value(u"NewsData"_s), QJsonValue(u""_s));
    QCOMPARE(record.value(u"Transceiver"_s), QJsonValue(u"Hamlib Dummy"_s));
    QCOMPARE(record.value(u"CAT"_s), QJsonValue(1));
}

void TestMqttBridge::wholeRecordNeverMixesTwoCommands()
{
    // One SetData stores four fields at once: every snapshot must show all four of one call.
    const auto consistent = [](const QJsonObject &record, int *n) {
        *n = record.value(u"NewlData1"_s).toInt();
        return record.value(u"NewlData2"_s).toInt() == -*n &&
               record.value(u"NewdData"_s).toDouble() == *n + 0.5 &&
               record.value(u"NewsData"_s).toString() == u"call %1"_s.arg(*n);
    };
    QVERIFY(m_stationPc.call(u"SetData"_s, {qint32(0), qint32(0), 0.5, u"call 0"_s}));

    QProcess sub;
    sub.setProcessEnvironment(m_broker->clientEnvironment());
    // Subscribes to the whole record only: without a wildcard the topics of single properties
    // below it are not delivered.
    sub.start(u"mosquitto_sub"_s, {u"-h"_s, u"127.0.0.1"_s, u"-p"_s, QString::number(m_broker->port()),
                                   u"-v"_s, u"-t"_s, kRoot + u"rig"_s});
    QVERIFY(sub.waitForStarted());
    QList<QJsonObject> snapshots;
    auto read = [&] {
        while (sub.canReadLine())
            snapshots << snapshotOf(QString::fromUtf8(sub.readLine()).trimmed());
        return snapshots.size();
    };
    // The retained one first: from then on the subscription is in place, and the record is at 0.
    int n = -1;
    // The order of the conditions matters: last() needs a list that is not empty, and n is only
    // set once consistent() has run.
    QTRY_VERIFY_WITH_TIMEOUT(read() > 0 && consistent(snapshots.last(), &n) && n == 0, kWait);
    snapshots.clear();

    const int calls = 300;
    for (int i = 1; i <= calls; ++i)
        QVERIFY(m_stationPc.call(u"SetData"_s, {qint32(i), qint32(-i), i + 0.5, u"call %1"_s.arg(i)}));
    // Not every call needs a snapshot of its own, but the last one must appear, so the wait ends
    // on number 300.
    QTRY_VERIFY_WITH_TIMEOUT(read() > 0 && snapshots.last().value(u"NewlData1"_s).toInt() == calls, kWait);
    sub.kill();
    sub.waitForFinished();

    int last = 0;
    for (const QJsonObject &record : std::as_const(snapshots)) {
        QVERIFY2(consistent(record, &n), QJsonDocument(record).toJson(QJsonDocument::Compact).constData());
        // The same number may come twice, because other fields of the record also cause snapshots,
        // but an older state must never follow a newer one.
        QVERIFY2(n >= last, qPrintable(u"call %1 after call %2"_s.arg(n).arg(last)));
        last = n;
    }
}

// An application object without a display: the D-Bus connections, the process signals and the
// polling waits need its event loop.
QTEST_GUILESS_MAIN(TestMqttBridge)
#include "tst_mqtt_bridge.moc"
