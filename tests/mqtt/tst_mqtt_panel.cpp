// SPDX-License-Identifier: GPL-3.0-or-later
// The relay panel on the broker: the real Tarn_Relays on a private bus with a pseudo-terminal as
// its module, rigbus-mqtt as a station (and a read-only one) beside it on a real mosquitto, and
// mosquitto_pub/mosquitto_sub as what a user or a home-automation tool would run.
#include "AntennaStation.h"
#include "MosquittoBroker.h"
#include "PanelProcess.h"
#include "PrivateBus.h"
#include "Program.h"
#include "Pty.h"
#include "RelayCodes.h"
#include "TopicWatch.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int kWait = 20000;
const QString kMqtt = QStringLiteral(TARN_BUILD_DIR "/rigbus-mqtt/rigbus-mqtt");
const QString kRigbusCli = QStringLiteral(TARN_BUILD_DIR "/rigbus/rigbus");
const QString kRoot = u"rigbus/shack/"_s;

const QString kAntennaSettings = antennaStation();

// Relay n's command byte, 2 * (n - 1) + on, as the module's table has it.
QByteArray relayByte(int relay, bool on)
{
    return QByteArray(1, char(2 * (relay - 1) + (on ? 1 : 0)));
}

QList<bool> boolList(const QVariant &value)
{
    if (value.canConvert<QDBusArgument>())
        return qdbus_cast<QList<bool>>(value.value<QDBusArgument>());
    return value.value<QList<bool>>();
}

} // namespace

class TestMqttPanel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void relaySetTakesTheClickPath_data();
    void relaySetTakesTheClickPath();
    void bandSetSendsTheCode();
    void changesMadeAtThePanelArePublished();
    void readOnlyRefuses_data();
    void readOnlyRefuses();
    void badInputChangesNothing_data();
    void badInputChangesNothing();
    void retainedRequestIsNotCarriedOut();
    void panelGoneAndBack();
    void refusalOfThePanelIsLogged();
    // The panel from here on has antennas (kAntennaSettings).
    void antennaTopicsFollowThePanel();
    void antennaSetSelects_data();
    void antennaSetSelects();
    void antennaSetRefused_data();
    void antennaSetRefused();
    void retainedAntennaRequestIsNotCarriedOut();
    void antennaSetRefusedWhilePortClosed();
    void antennaSetWithoutThePanel();

private:
    QStringList bridgeArgs(const QString &station) const
    {
        return m_broker->bridgeArgs(u"station"_s, station);
    }
    // Waits until a topic below the station shows `value`, and says how it was published: "<value>
    // retained" when a late subscriber gets it too. A value published without the flag fails the
    // check at once.
    QString published(const QString &topic, const QString &value, const QString &root = kRoot)
    {
        return m_watch->waitFor(root + topic, value.toUtf8(), kWait);
    }
    static QString retained(const QString &value) { return value + u" retained"_s; }
    // How often `program` has said `line` once it has said it `count` times, or once `timeoutMs`
    // has passed: one wait, where QTRY would wait three times as long to fail.
    static int said(const Program &program, const QString &line, int count, int timeoutMs = kWait)
    {
        (void)QTest::qWaitFor([&] { return program.lines(line) >= count; }, timeoutMs);
        return program.lines(line);
    }
    QList<bool> relays() const { return boolList(PanelProcess::property(m_conn, u"Relays"_s)); }
    QString antenna() const { return PanelProcess::property(m_conn, u"Antenna"_s).toString(); }
    // Writes a property of the rig's record, as a rig's bridge would: the panel follows Freq and CAT.
    bool setRig(const QString &property, const QString &value) const
    {
        QProcess cli;
        cli.setProcessEnvironment(m_bus->processEnvironment());
        cli.start(kRigbusCli, {u"set"_s, property, value});
        return cli.waitForFinished(kWait) && cli.exitStatus() == QProcess::NormalExit && cli.exitCode() == 0;
    }
    // Relay 11 switched over through the broker: once its byte is on the line, everything sent to
    // the station before it has been dealt with. Every byte up to and including it, so that
    // whatever came before it is seen and none is left for the next case.
    QByteArray sentinel()
    {
        m_sentinelOn = !m_sentinelOn;
        if (!m_broker->publish(kRoot + u"relays/11/set"_s, m_sentinelOn ? "1" : "0"))
            return {};
        const QByteArray mark = relayByte(11, m_sentinelOn);
        QByteArray got;
        while (!got.endsWith(mark)) {
            const QByteArray next = m_pty->readExactly(1, kWait);
            if (next.isEmpty())
                break;
            got += next;
        }
        return got;
    }
    bool startPanel(const QString &startUp = QString())
    {
        m_pty = std::make_unique<Pty>();
        m_panel = std::make_unique<PanelProcess>(QStringLiteral(TARN_RELAYS));
        return m_pty->isValid() && m_panel->start(m_bus->processEnvironment(), m_pty->slavePath(), startUp) &&
               PanelProcess::waitReady(m_conn);
    }

    std::unique_ptr<MosquittoBroker> m_broker;
    std::unique_ptr<TopicWatch> m_watch;
    std::unique_ptr<PrivateBus> m_bus;
    QDBusConnection m_conn{QString()};
    std::unique_ptr<Pty> m_pty;
    std::unique_ptr<PanelProcess> m_panel;
    Program m_station{u"station"_s};
    Program m_readOnly{u"read-only"_s};
    bool m_sentinelOn = false;
};

void TestMqttPanel::initTestCase()
{
    qDBusRegisterMetaType<QList<bool>>();
    m_broker = std::make_unique<MosquittoBroker>();
    QVERIFY2(m_broker->start(), qPrintable(m_broker->error()));
    m_watch = std::make_unique<TopicWatch>(*m_broker);
    QVERIFY2(
        m_watch->start({kRoot + u"relays/+"_s, kRoot + u"band"_s, kRoot + u"antenna"_s, kRoot + u"antennas"_s,
                        kRoot + u"txinhibit"_s, kRoot + u"rig/+"_s, u"rigbus/ro/band"_s}),
        qPrintable(m_watch->error()));
    m_bus = std::make_unique<PrivateBus>();
    QVERIFY2(m_bus->start(), qPrintable(m_bus->errorString()));
    m_conn = QDBusConnection::connectToBus(m_bus->address(), u"mqtt-panel-test"_s);
    QVERIFY(m_conn.isConnected());
    QVERIFY(startPanel(u"RelayStatus2=True\nBandStatus3=True\n"_s));
    QCOMPARE(m_pty->readExactly(4, kWait), RelayCodes::codeBytes(3)); // start-up sends the stored band

    QVERIFY(m_station.start(kMqtt, bridgeArgs(u"shack"_s), m_bus->processEnvironment()));
    QVERIFY(m_readOnly.start(kMqtt, bridgeArgs(u"ro"_s) << u"--read-only"_s, m_bus->processEnvironment()));
    // What the panel showed when the station came is on the broker, for late subscribers too.
    QCOMPARE(published(u"relays/2"_s, u"1"_s), retained(u"1"_s));
    QCOMPARE(published(u"relays/1"_s, u"0"_s), retained(u"0"_s));
    QCOMPARE(published(u"relays/12"_s, u"0"_s), retained(u"0"_s));
    QCOMPARE(published(u"band"_s, u"3"_s), retained(u"3"_s));
    QCOMPARE(published(u"band"_s, u"3"_s, u"rigbus/ro/"_s), retained(u"3"_s));
}

void TestMqttPanel::init()
{
    // A case that failed may have left bytes on the line, or relay 11 other than it thinks.
    if (m_pty)
        m_pty->readAvailable();
    if (m_panel && m_panel->isRunning())
        m_sentinelOn = relays().value(10);
}

void TestMqttPanel::cleanupTestCase()
{
    QVERIFY(m_station.terminate());
    QVERIFY(m_readOnly.terminate());
    if (m_panel)
        QVERIFY(m_panel->stop());
    QDBusConnection::disconnectFromBus(u"mqtt-panel-test"_s);
}

void TestMqttPanel::relaySetTakesTheClickPath_data()
{
    QTest::addColumn<int>("relay");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("on");

    QTest::newRow("3 on") << 3 << QByteArray("1") << true;
    QTest::newRow("3 off") << 3 << QByteArray("off") << false;
    QTest::newRow("12 on") << 12 << QByteArray("true") << true;
    QTest::newRow("12 off") << 12 << QByteArray("0") << false;
    QTest::newRow("7 on, shouted, with a newline") << 7 << QByteArray("ON\n") << true;
    QTest::newRow("1 on") << 1 << QByteArray("1") << true;
}

void TestMqttPanel::relaySetTakesTheClickPath()
{
    QFETCH(int, relay);
    QFETCH(QByteArray, payload);
    QFETCH(bool, on);

    const QString topic = u"relays/%1"_s.arg(relay);
    QVERIFY(m_broker->publish(kRoot + topic + u"/set"_s, payload));
    QCOMPARE(m_pty->readExactly(1, kWait), relayByte(relay, on));
    const QString state = on ? u"1"_s : u"0"_s;
    QCOMPARE(published(topic, state), retained(state));
    QCOMPARE(relays().value(relay - 1), on);
    QCOMPARE(m_panel->startUp().value(u"RelayStatus%1"_s.arg(relay)), on ? u"True"_s : u"False"_s);
}

void TestMqttPanel::bandSetSendsTheCode()
{
    QVERIFY(m_broker->publish(kRoot + u"band/set"_s, "5"));
    QCOMPARE(m_pty->readExactly(4, kWait), RelayCodes::codeBytes(5));
    QCOMPARE(published(u"band"_s, u"5"_s), retained(u"5"_s));
    QCOMPARE(m_panel->startUp().value(u"BandStatus5"_s), u"True"_s);
    QCOMPARE(m_panel->startUp().value(u"BandStatus3"_s), u"False"_s);
}

void TestMqttPanel::changesMadeAtThePanelArePublished()
{
    // Another program on the bus, as a click would: the station follows the panel's signal.
    QProcess gdbus;
    gdbus.setProcessEnvironment(m_bus->processEnvironment());
    gdbus.start(u"gdbus"_s,
                {u"call"_s, u"--session"_s, u"--dest"_s, u"org.tarn.Relays"_s, u"--object-path"_s,
                 u"/Panel"_s, u"--method"_s, u"org.tarn.Relays.Panel.SetRelay"_s, u"8"_s, u"true"_s});
    QVERIFY(gdbus.waitForFinished(kWait));
    QCOMPARE(gdbus.exitCode(), 0);
    QCOMPARE(m_pty->readExactly(1, kWait), relayByte(8, true));
    QCOMPARE(published(u"relays/8"_s, u"1"_s), retained(u"1"_s));
}

void TestMqttPanel::readOnlyRefuses_data()
{
    QTest::addColumn<QString>("topic");
    QTest::addColumn<QByteArray>("payload");
    QTest::newRow("relay") << u"relays/4/set"_s << QByteArray("1");
    QTest::newRow("band") << u"band/set"_s << QByteArray("2");
    QTest::newRow("antenna") << u"antenna/set"_s << QByteArray("Dipole");
}

void TestMqttPanel::readOnlyRefuses()
{
    QFETCH(QString, topic);
    QFETCH(QByteArray, payload);

    const QString full = u"rigbus/ro/"_s + topic;
    const QString line = u"read-only: ignored "_s + full;
    const int refused = m_readOnly.lines(line);
    const QList<bool> before = relays();
    const int band = PanelProcess::property(m_conn, u"Band"_s).toInt();

    QVERIFY(m_broker->publish(full, payload));
    QCOMPARE(said(m_readOnly, line, refused + 1), refused + 1);
    QCOMPARE(relays(), before);
    QCOMPARE(PanelProcess::property(m_conn, u"Band"_s).toInt(), band);
    QCOMPARE(m_pty->readAvailable(), QByteArray());
}

void TestMqttPanel::badInputChangesNothing_data()
{
    QTest::addColumn<QString>("topic");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("logged"); // empty: the station does not even hear of it

    const auto row = [](const char *name, const QString &topic, const QByteArray &payload,
                        const QString &logged) { QTest::newRow(name) << topic << payload << logged; };
    row("relay 0", u"relays/0/set"_s, "1", u"there is no relay \"0\"; relays are 1 to 12"_s);
    row("relay 13", u"relays/13/set"_s, "1", u"there is no relay \"13\""_s);
    row("relay -1", u"relays/-1/set"_s, "1", u"there is no relay \"-1\""_s);
    row("relay abc", u"relays/abc/set"_s, "1", u"there is no relay \"abc\""_s);
    row("relay 03", u"relays/03/set"_s, "1", u"there is no relay \"03\""_s);
    row("relay state maybe", u"relays/3/set"_s, "maybe",
        u"\"maybe\" is none of 1, 0, on, off, true, false"_s);
    row("relay state 2", u"relays/3/set"_s, "2", u"\"2\" is none of"_s);
    row("band 10", u"band/set"_s, "10", u"\"10\" is not a band from 1 to 9"_s);
    row("band 11", u"band/set"_s, "11", u"\"11\" is not a band from 1 to 9"_s);
    row("band 0", u"band/set"_s, "0", u"\"0\" is not a band from 1 to 9"_s);
    row("band -4", u"band/set"_s, "-4", u"\"-4\" is not a band"_s);
    row("band text", u"band/set"_s, "20m", u"\"20m\" is not a band"_s);
    row("1 MB relay state", u"relays/3/set"_s, QByteArray(1024 * 1024, '1'), u"1048576 bytes is more than"_s);
    row("1 MB band", u"band/set"_s, QByteArray(1024 * 1024, '5'), u"1048576 bytes is more than"_s);
    row("unknown sub-topic", u"relays/3/toggle"_s, "1", QString());
    row("relay state topic", u"relays/3"_s, "1", QString());
    row("band below set", u"band/set/now"_s, "4", QString());
}

void TestMqttPanel::badInputChangesNothing()
{
    QFETCH(QString, topic);
    QFETCH(QByteArray, payload);
    QFETCH(QString, logged);

    const int lines = logged.isEmpty() ? 0 : m_station.lines(logged);
    QList<bool> expected = relays();
    const int band = PanelProcess::property(m_conn, u"Band"_s).toInt();

    QVERIFY(m_broker->publish(kRoot + topic, payload));
    expected[10] = !m_sentinelOn;
    const QByteArray first = sentinel();
    QCOMPARE(first, relayByte(11, m_sentinelOn)); // and nothing before it
    QCOMPARE(relays(), expected);
    QCOMPARE(PanelProcess::property(m_conn, u"Band"_s).toInt(), band);
    // The station said so before it took the sentinel's request: the line is on its way already.
    if (!logged.isEmpty())
        QCOMPARE(said(m_station, logged, lines + 1, 5000), lines + 1);
    QVERIFY(m_station.isRunning());
}

void TestMqttPanel::retainedRequestIsNotCarriedOut()
{
    // Kept by the broker while the station was away, it is stale by the time the station is back.
    QVERIFY(m_station.terminate());
    QVERIFY(m_broker->publish(kRoot + u"relays/5/set"_s, "1", true));
    const QString line = u"ignored %1relays/5/set: a retained request is not carried out"_s.arg(kRoot);
    QVERIFY(m_station.restart());
    QCOMPARE(said(m_station, line, 1), 1);
    const QByteArray first = sentinel();
    QCOMPARE(first, relayByte(11, m_sentinelOn));
    QCOMPARE(relays().value(4), false);
    QCOMPARE(published(u"relays/5"_s, u"0"_s), retained(u"0"_s));
    // The broker forgets it; the empty message this sends the station is refused like any other.
    QVERIFY(m_broker->publish(kRoot + u"relays/5/set"_s, QByteArray(), true));
}

void TestMqttPanel::panelGoneAndBack()
{
    // Relay 12 on: the panel that comes back has it off, and the broker must learn so.
    QVERIFY(m_broker->publish(kRoot + u"relays/12/set"_s, "1"));
    QCOMPARE(m_pty->readExactly(1, kWait), relayByte(12, true));
    QCOMPARE(published(u"relays/12"_s, u"1"_s), retained(u"1"_s));

    const QString left = u"the relay panel left the bus"_s;
    QCOMPARE(m_station.lines(left), 0);
    QVERIFY(m_panel->stop());
    QCOMPARE(said(m_station, left, 1), 1);

    const QString absent = u"ignored %1relays/6/set: the relay panel is not on the bus"_s.arg(kRoot);
    QVERIFY(m_broker->publish(kRoot + u"relays/6/set"_s, "1"));
    QCOMPARE(said(m_station, absent, 1), 1);
    // The rig's side goes on without the panel.
    QVERIFY(m_broker->publish(kRoot + u"rig/lData1/set"_s, "4711"));
    QCOMPARE(published(u"rig/lData1"_s, u"4711"_s), retained(u"4711"_s));
    QCOMPARE(m_station.lines(left), 1);

    // A new panel with other settings: the station reads it whole and follows it again.
    const int following = m_station.lines(u"following the relay panel"_s);
    QVERIFY(startPanel(u"RelayStatus6=True\n"_s));
    QCOMPARE(published(u"relays/12"_s, u"0"_s), retained(u"0"_s));
    QCOMPARE(published(u"relays/6"_s, u"1"_s), retained(u"1"_s));
    QCOMPARE(said(m_station, u"following the relay panel"_s, following + 1), following + 1);
    QVERIFY(m_broker->publish(kRoot + u"relays/9/set"_s, "1"));
    QCOMPARE(m_pty->readExactly(1, kWait), relayByte(9, true));
    QCOMPARE(published(u"relays/9"_s, u"1"_s), retained(u"1"_s));
}

void TestMqttPanel::refusalOfThePanelIsLogged()
{
    // The module's cable is pulled: the panel closes its port and refuses to switch.
    m_pty->closeMaster();
    QTRY_VERIFY_WITH_TIMEOUT(!PanelProcess::property(m_conn, u"PortOpen"_s).toBool(), kWait);
    QVERIFY(m_broker->publish(kRoot + u"relays/4/set"_s, "1"));
    const QString refused =
        u"%1relays/4/set not carried out: Relay 4 not switched: COM 1 is not open"_s.arg(kRoot);
    QCOMPARE(said(m_station, refused, 1), 1);
    QCOMPARE(published(u"relays/4"_s, u"0"_s), retained(u"0"_s));
    QCOMPARE(relays().value(3), false);
    QVERIFY(m_station.isRunning());
}

void TestMqttPanel::antennaTopicsFollowThePanel()
{
    // A panel without antennas has none to offer, and no inhibit relay to open.
    QCOMPARE(published(u"antennas"_s, u"[]"_s), retained(u"[]"_s));
    QCOMPARE(published(u"antenna"_s, QString()), retained(QString()));
    QCOMPARE(published(u"txinhibit"_s, u"0"_s), retained(u"0"_s));

    // The rig on 40 m, in no row of the band map, with CAT on.
    QVERIFY(setRig(u"Freq"_s, u"7.074"_s));
    QVERIFY(setRig(u"CAT"_s, u"1"_s));
    QVERIFY(m_panel->stop());
    QVERIFY(startPanel(kAntennaSettings));
    QCOMPARE(published(u"txinhibit"_s, u"1"_s), retained(u"1"_s));
    QCOMPARE(published(u"antennas"_s, u"[]"_s), retained(u"[]"_s));
    QCOMPARE(published(u"antenna"_s, QString()), retained(QString()));

    // Each row's antennas, the preferred one selected; transmitting only into a TXRX antenna.
    QVERIFY(setRig(u"Freq"_s, u"10.12"_s));
    QCOMPARE(published(u"antennas"_s, uR"(["Dipole"])"_s), retained(uR"(["Dipole"])"_s));
    QCOMPARE(published(u"antenna"_s, u"Dipole"_s), retained(u"Dipole"_s));
    QCOMPARE(published(u"txinhibit"_s, u"0"_s), retained(u"0"_s));
    QVERIFY(setRig(u"Freq"_s, u"1.85"_s));
    QCOMPARE(published(u"antennas"_s, uR"(["Loop","Dipole"])"_s), retained(uR"(["Loop","Dipole"])"_s));
    QCOMPARE(published(u"antenna"_s, u"Loop"_s), retained(u"Loop"_s));
    QCOMPARE(published(u"txinhibit"_s, u"1"_s), retained(u"1"_s));
    QVERIFY(setRig(u"Freq"_s, u"14.2"_s));
    QCOMPARE(published(u"antennas"_s, uR"(["Beam","Dipole"])"_s), retained(uR"(["Beam","Dipole"])"_s));
    QCOMPARE(published(u"antenna"_s, u"Beam"_s), retained(u"Beam"_s));
    QCOMPARE(published(u"txinhibit"_s, u"0"_s), retained(u"0"_s));
    // CAT off: the rig is not followed, so nothing may be sent.
    QVERIFY(setRig(u"CAT"_s, u"0"_s));
    QCOMPARE(published(u"txinhibit"_s, u"1"_s), retained(u"1"_s));
    QVERIFY(setRig(u"CAT"_s, u"1"_s));
    QCOMPARE(published(u"txinhibit"_s, u"0"_s), retained(u"0"_s));
    QCOMPARE(antenna(), u"Beam"_s);
}

void TestMqttPanel::antennaSetSelects_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("selected");
    QTest::newRow("Dipole") << QByteArray("Dipole") << u"Dipole"_s;
    QTest::newRow("beam, in other case, with a newline") << QByteArray("beam\n") << u"Beam"_s;
    QTest::newRow("Dipole, with spaces around") << QByteArray("  Dipole ") << u"Dipole"_s;
    QTest::newRow("Beam") << QByteArray("Beam") << u"Beam"_s;
}

void TestMqttPanel::antennaSetSelects()
{
    QFETCH(QByteArray, payload);
    QFETCH(QString, selected);

    QVERIFY(m_broker->publish(kRoot + u"antenna/set"_s, payload));
    QCOMPARE(published(u"antenna"_s, selected), retained(selected));
    QCOMPARE(antenna(), selected);
    // The switch has settled on the new antenna before transmitting is allowed again.
    QCOMPARE(published(u"txinhibit"_s, u"0"_s), retained(u"0"_s));
    // Whatever the change wrote, it came before the sentinel's byte.
    QVERIFY(sentinel().endsWith(relayByte(11, m_sentinelOn)));
}

void TestMqttPanel::antennaSetRefused_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("logged");

    const QString set = kRoot + u"antenna/set"_s;
    QTest::newRow("unknown") << QByteArray("Yagi")
                             << set + u" not carried out: There is no antenna \"Yagi\""_s;
    QTest::newRow("not allowed on the row")
        << QByteArray("Loop")
        << set + u" not carried out: Loop is not allowed on 20 m: it allows Beam, Dipole"_s;
    QTest::newRow("empty") << QByteArray()
                           << u"ignored "_s + set +
                                  u": the payload is empty; it names the antenna to select"_s;
    QTest::newRow("blank") << QByteArray(" \n") << u"ignored "_s + set + u": the payload is empty"_s;
    QTest::newRow("not UTF-8") << QByteArray("Dip\xff\xfeole") << u"is no antenna's name"_s;
    QTest::newRow("control character") << QByteArray("Di\x01pole") << u"is no antenna's name"_s;
    QTest::newRow("two lines") << QByteArray("Dipole\nBeam") << u"is no antenna's name"_s;
    QTest::newRow("1 MB") << QByteArray(1024 * 1024, 'D') << u"1048576 bytes is more than"_s;
}

void TestMqttPanel::antennaSetRefused()
{
    QFETCH(QByteArray, payload);
    QFETCH(QString, logged);

    const int lines = m_station.lines(logged);
    const QString before = antenna();
    QVERIFY(!before.isEmpty());

    QVERIFY(m_broker->publish(kRoot + u"antenna/set"_s, payload));
    const QByteArray first = sentinel();
    QCOMPARE(first, relayByte(11, m_sentinelOn)); // and nothing before it
    QCOMPARE(antenna(), before);
    QCOMPARE(m_watch->newest(kRoot + u"antenna"_s), retained(before));
    QCOMPARE(said(m_station, logged, lines + 1, 5000), lines + 1);
}

void TestMqttPanel::retainedAntennaRequestIsNotCarriedOut()
{
    const QString before = antenna();
    const QString other = before == u"Beam"_s ? u"Dipole"_s : u"Beam"_s;
    QVERIFY(m_station.terminate());
    QVERIFY(m_broker->publish(kRoot + u"antenna/set"_s, other.toUtf8(), true));
    const QString line = u"ignored %1antenna/set: a retained request is not carried out"_s.arg(kRoot);
    QVERIFY(m_station.restart());
    QCOMPARE(said(m_station, line, 1), 1);
    const QByteArray first = sentinel();
    QCOMPARE(first, relayByte(11, m_sentinelOn));
    QCOMPARE(antenna(), before);
    QCOMPARE(published(u"antenna"_s, before), retained(before));
    QVERIFY(m_broker->publish(kRoot + u"antenna/set"_s, QByteArray(), true));
}

void TestMqttPanel::antennaSetRefusedWhilePortClosed()
{
    const QString before = antenna();
    const QString other = before == u"Beam"_s ? u"Dipole"_s : u"Beam"_s;
    m_pty->closeMaster();
    QTRY_VERIFY_WITH_TIMEOUT(!PanelProcess::property(m_conn, u"PortOpen"_s).toBool(), kWait);
    QVERIFY(m_broker->publish(kRoot + u"antenna/set"_s, other.toUtf8()));
    const QString refused =
        u"%1antenna/set not carried out: %2 not selected: the port is closed"_s.arg(kRoot, other);
    QCOMPARE(said(m_station, refused, 1), 1);
    QCOMPARE(antenna(), before);
    QCOMPARE(published(u"antenna"_s, before), retained(before));
}

void TestMqttPanel::antennaSetWithoutThePanel()
{
    QVERIFY(m_panel->stop());
    m_panel.reset();
    const QString absent = u"ignored %1antenna/set: the relay panel is not on the bus"_s.arg(kRoot);
    const int lines = m_station.lines(absent);
    QVERIFY(m_broker->publish(kRoot + u"antenna/set"_s, "Dipole"));
    QCOMPARE(said(m_station, absent, lines + 1), lines + 1);
    QVERIFY(m_station.isRunning());
}

QTEST_GUILESS_MAIN(TestMqttPanel)
#include "tst_mqtt_panel.moc"
