// SPDX-License-Identifier: GPL-3.0-or-later
// A remote desk whose link to the broker goes silent: its rigbus-mqtt runs in a network namespace
// of its own, joined to the broker by a veth pair that the test takes down and up, while the
// station (on this machine, beside the broker) goes on writing. Two private buses with a Rigbus
// each stand for the two machines; a bus is a unix socket on the file system, which a network
// namespace does not hide.
#include "MosquittoBroker.h"
#include "Program.h"
#include "RigbusMachine.h"
#include "VethNamespace.h"

#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int kWait = 20000;
const QString kMqtt = QStringLiteral(TARN_BUILD_DIR "/rigbus-mqtt/rigbus-mqtt");
const QString kStation = QStringLiteral("shack");

} // namespace

class TestMqttRemoteLink : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void silentLinkShowsCatOffAndRecovers_data();
    void silentLinkShowsCatOffAndRecovers();

private:
    QStringList bridgeArgs(const QString &role) const;
    bool remoteFollows(double freq) const;

    std::unique_ptr<VethNamespace> m_net;
    std::unique_ptr<MosquittoBroker> m_broker;
    RigbusMachine m_stationPc{u"station"_s};
    RigbusMachine m_remotePc{u"remote"_s};
    Program m_station{u"station"_s};
    Program m_remote{u"remote"_s};
};

QStringList TestMqttRemoteLink::bridgeArgs(const QString &role) const
{
    // The station beside the broker on this machine, the remote through the link alone.
    return m_broker->bridgeArgs(role, kStation, role == u"remote"_s ? m_broker->otherAddress() : QString());
}

bool TestMqttRemoteLink::remoteFollows(double freq) const
{
    return m_remotePc.value(u"Freq"_s).toDouble() == freq && m_remotePc.value(u"CAT"_s).toInt() == 1;
}

void TestMqttRemoteLink::initTestCase()
{
    if (const QString why = VethNamespace::whyUnavailable(); !why.isEmpty())
        QSKIP(qPrintable(why));
    m_net = std::make_unique<VethNamespace>();
    if (!m_net->create())
        QSKIP(qPrintable(u"no network namespace can be made here: "_s + m_net->error()));

    // The broker listens on the machine's end of the veth too.
    m_broker = std::make_unique<MosquittoBroker>();
    m_broker->alsoListenOn(m_net->hostAddress());
    QVERIFY2(m_broker->start(), qPrintable(m_broker->error()));
    QVERIFY(m_stationPc.start());
    QVERIFY(m_remotePc.start());
    QVERIFY(m_stationPc.put(u"CAT"_s, QVariant::fromValue(qint32(1))));
    QVERIFY(m_stationPc.put(u"Freq"_s, 14.074));

    QVERIFY(m_station.start(kMqtt, bridgeArgs(u"station"_s), m_stationPc.environment()));
    QVERIFY(m_remote.start(m_net->program(), m_net->arguments(kMqtt, bridgeArgs(u"remote"_s)),
                           m_remotePc.environment()));
    QTRY_VERIFY_WITH_TIMEOUT(remoteFollows(14.074), kWait);
}

void TestMqttRemoteLink::cleanupTestCase()
{
    if (!m_net)
        return;
    m_remote.stop();
    m_station.stop();
    m_stationPc.release();
    m_remotePc.release();
    m_net->remove();
}

void TestMqttRemoteLink::cleanup()
{
    // A row that failed half-way leaves the link as it found it.
    if (m_net) {
        m_net->setUp(VethNamespace::End::Machine, true);
        m_net->setUp(VethNamespace::End::Namespace, true);
    }
}

void TestMqttRemoteLink::silentLinkShowsCatOffAndRecovers_data()
{
    QTest::addColumn<bool>("brokerEnd");
    // The remote's own interface gone (it cannot even try), and the far end gone, where what the
    // remote sends gets no answer at all, as behind a router that died.
    QTest::newRow("remote's end down") << false;
    QTest::newRow("broker's end down") << true;
}

void TestMqttRemoteLink::silentLinkShowsCatOffAndRecovers()
{
    QFETCH(bool, brokerEnd);
    const VethNamespace::End end = brokerEnd ? VethNamespace::End::Machine : VethNamespace::End::Namespace;

    const int silent = m_remote.lines(u"nothing heard from station shack for 5 s; CAT 0"_s);
    const int unreachable = m_remote.lines(u"is not reachable"_s);
    // The station goes on tuning, every 200 ms, for as long as the link is down.
    double freq = 7.0;
    int steps = 0;
    int failedWrites = 0;
    QTimer tuning;
    tuning.setInterval(200);
    connect(&tuning, &QTimer::timeout, this, [&] {
        freq = 7.0 + ++steps / 1000.0;
        failedWrites += m_stationPc.put(u"Freq"_s, freq) ? 0 : 1;
    });
    tuning.start();
    QTRY_VERIFY_WITH_TIMEOUT(remoteFollows(freq), kWait);
    // A heartbeat that passes now reaches the remote too, which is subscribed: from then on it
    // knows what to expect from the station.
    QCOMPARE(m_broker->subscribe(u"rigbus/shack/heartbeat"_s, 1),
             QStringList{u"rigbus/shack/heartbeat 1000"_s});

    QElapsedTimer clock;
    QVERIFY2(m_net->setUp(end, false), qPrintable(m_net->error()));
    clock.start();
    QTRY_COMPARE_WITH_TIMEOUT(m_remotePc.value(u"CAT"_s).toInt(), 0, kWait);
    const qint64 noticed = clock.elapsed();
    // Told by the station's silence, before MQTT's keep-alive would tell (the line may still be on
    // its way through the pipe).
    QTRY_COMPARE_WITH_TIMEOUT(m_remote.lines(u"nothing heard from station shack for 5 s; CAT 0"_s),
                              silent + 1, kWait);
    // Down until the remote has tried the broker again in vain at least once.
    QTRY_VERIFY_WITH_TIMEOUT(m_remote.lines(u"is not reachable"_s) > unreachable, kWait);
    QVERIFY(m_remotePc.value(u"Freq"_s).toDouble() < freq);
    QCOMPARE(m_remotePc.value(u"CAT"_s).toInt(), 0);

    tuning.stop();
    QVERIFY2(m_net->setUp(end, true), qPrintable(m_net->error()));
    clock.restart();
    QTRY_VERIFY_WITH_TIMEOUT(remoteFollows(freq), kWait);
    const qint64 recovered = clock.elapsed();
    // Speed is bench/run's to judge; the log shows it for this run.
    qInfo("link silent: CAT 0 after %lld ms; link back: station's values after %lld ms", noticed, recovered);
    QCOMPARE(failedWrites, 0);
    QVERIFY(m_remote.isRunning());
}

QTEST_GUILESS_MAIN(TestMqttRemoteLink)
#include "tst_mqtt_remote_link.moc"
