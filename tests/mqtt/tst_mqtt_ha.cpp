// SPDX-License-Identifier: GPL-3.0-or-later
// Home Assistant's MQTT discovery of a station: rigbus-mqtt --ha-discovery on a real mosquitto
// broker, beside the real relay panel on a pseudo-terminal and Rigbus on a private bus, and a client
// that does what Home Assistant does with the configs and nothing more (HomeAssistant.h).
#include "AntennaStation.h"
#include "HomeAssistant.h"
#include "MosquittoBroker.h"
#include "PanelProcess.h"
#include "PrivateBus.h"
#include "Program.h"
#include "Pty.h"
#include "TopicWatch.h"

#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

// In milliseconds, and the most a wait may take, not a delay: qWaitFor returns as soon as its
// condition holds, so a generous limit only costs time in a case that fails.
constexpr int kWait = 20000;
const QString kMqtt = QStringLiteral(TARN_BUILD_DIR "/rigbus-mqtt/rigbus-mqtt");
const QString kRigbusCli = QStringLiteral(TARN_BUILD_DIR "/rigbus/rigbus");
// The station under test is started with the bare option, so this has to be the program's own
// default prefix or initTestCase finds no entities.
const QString kPrefix = u"homeassistant"_s;
// 5 of the rig, 12 relays, the band, the antenna and the transmit inhibit.
constexpr int kEntities = 20;

// Relays count from 1 and each has a pair of bytes, off then on: relay 2 off is 2, relay 3 off is
// 4, relay 3 on is 5 and relay 9 on is 17.
QByteArray relayByte(int relay, bool on)
{
    return QByteArray(1, char(2 * (relay - 1) + (on ? 1 : 0)));
}

} // namespace

// The cases share one broker, bus, panel and station, and Qt Test runs them in the order they are
// declared. Some rely on what came before: takesTheStatesAsTheConfigsSay expects the rig values
// initTestCase wrote and relay 2 still on, which switchesARelayOnThePty later turns off.
class TestMqttHa : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void readsEveryConfig();
    void takesTheStatesAsTheConfigsSay();
    void switchesARelayOnThePty_data();
    void switchesARelayOnThePty();
    void antennaSelectGoesAndComesBack();
    void announcingItselfGetsTheConfigsAgain();
    void restartPublishesTheSameUniqueIds();
    void killedStationShowsUnavailable();
    void offByDefault();
    void prefixOfItsOwn_data();
    void prefixOfItsOwn();
    void refusedForARemote();

private:
    QStringList bridgeArgs(const QString &station) const
    {
        return m_broker->bridgeArgs(u"station"_s, station);
    }
    // Runs the command-line tool as a process of its own. A tool that does not end in time,
    // crashes or exits with another code than 0 gives false. True says only that the tool is done,
    // not that the value has reached the broker, so callers go on to wait with state() or
    // entities().
    bool setRig(const QString &property, const QString &value) const
    {
        QProcess cli;
        cli.setProcessEnvironment(m_bus->processEnvironment());
        cli.start(kRigbusCli, {u"set"_s, property, value});
        return cli.waitForFinished(kWait) && cli.exitStatus() == QProcess::NormalExit && cli.exitCode() == 0;
    }
    // Until Home Assistant holds `count` entities; then all it holds.
    QMap<QString, HomeAssistant::Entity> entities(int count = kEntities) const
    {
        (void)QTest::qWaitFor([&] { return m_ha->entities().size() == count; }, kWait);
        // Returned after a timeout too, so that the caller's comparison reports what was really
        // there.
        return m_ha->entities();
    }
    // Looks the entity up by its unique id, so "relay3" becomes "rigbus_shack_relay3". An id that
    // is not held gives a default-made Entity and no error.
    HomeAssistant::Entity entity(const QString &key) const
    {
        return m_ha->entities().value(u"rigbus_shack_"_s + key);
    }
    // Until the entity shows `expected`; then what it shows.
    QString state(const QString &key, const QString &expected) const
    {
        (void)QTest::qWaitFor([&] { return m_ha->state(entity(key)) == expected; }, kWait);
        // The entity is looked up anew on each pass and here again, because its config may be
        // replaced or removed during the wait.
        return m_ha->state(entity(key));
    }
    // Asks through the frequency entity alone, which is enough because readsEveryConfig checks
    // that every config names the same availability topic.
    QString availability(const QString &expected) const
    {
        (void)QTest::qWaitFor([&] { return m_ha->availability(entity(u"freq"_s)) == expected; }, kWait);
        return m_ha->availability(entity(u"freq"_s));
    }
    // Empties every config the broker holds, as if it had lost them.
    bool forgetConfigs() const
    {
        // A copy of its own, so that the loop does not depend on what the client holds, which
        // shrinks as the empty messages come in.
        const auto held = m_ha->entities();
        for (const HomeAssistant::Entity &e : held) {
            // In MQTT an empty payload with the retain flag makes the broker drop the message it
            // kept on that topic.
            if (!m_broker->publish(e.topic, QByteArray(), true))
                return false;
        }
        // Without this wait a following entities() could return at once, satisfied by the old
        // configs that are still counted.
        return QTest::qWaitFor([&] { return m_ha->entities().isEmpty(); }, kWait);
    }

    // Members are destroyed in reverse order, so the station goes first, then the client, the
    // panel and its pseudo-terminal, then the bus, and the broker last: each before what it runs
    // on.
    std::unique_ptr<MosquittoBroker> m_broker;
    std::unique_ptr<PrivateBus> m_bus;
    // QDBusConnection has no default constructor; this one is unconnected until initTestCase
    // assigns the real connection.
    QDBusConnection m_conn{QString()};
    std::unique_ptr<Pty> m_pty;
    std::unique_ptr<PanelProcess> m_panel;
    std::unique_ptr<HomeAssistant::Client> m_ha;
    Program m_station{u"station"_s};
};

// The order matters. The panel needs the bus and the pseudo-terminal's path, the rig's values need
// the Rigbus that the panel holds, and follow() is handed the entities, so it can come only after
// the station has published them all.
void TestMqttHa::initTestCase()
{
    m_broker = std::make_unique<MosquittoBroker>();
    QVERIFY2(m_broker->start(), qPrintable(m_broker->error()));
    m_bus = std::make_unique<PrivateBus>();
    QVERIFY2(m_bus->start(), qPrintable(m_bus->errorString()));
    m_conn = QDBusConnection::connectToBus(m_bus->address(), u"mqtt-ha-test"_s);
    QVERIFY(m_conn.isConnected());
    m_pty = std::make_unique<Pty>();
    QVERIFY(m_pty->isValid());
    m_panel = std::make_unique<PanelProcess>(QStringLiteral(TARN_RELAYS));
    // Beside the antenna station's rows, 40 m with a band code of its own and no antenna to pick.
    QString antennas = antennaStation();
    // Put in just ahead of the [Safety] heading, the row stays in the section above it; after the
    // heading it would be a key of [Safety]. Its range of 7.000 to 7.300 takes in the 7.074 that
    // antennaSelectGoesAndComesBack tunes to.
    antennas.replace(u"[Safety]"_s, u"Row4=40 m|7.000|7.300|0011|3\n[Safety]"_s);
    QVERIFY(m_panel->start(m_bus->processEnvironment(), m_pty->slavePath(),
                           u"RelayStatus2=True\nRelay3=Amplifier\n"_s + antennas));
    QVERIFY(PanelProcess::waitReady(m_conn));
    // The rig on 20 m in USB with CAT on, into the Rigbus the panel holds: the panel lights band 5
    // and offers Beam and Dipole.
    QVERIFY(setRig(u"Freq"_s, u"14.2"_s));
    QVERIFY(setRig(u"Mode"_s, u"1"_s));
    QVERIFY(setRig(u"SMeter"_s, u"5"_s));
    QVERIFY(setRig(u"CAT"_s, u"1"_s));

    QString error;
    m_ha = std::make_unique<HomeAssistant::Client>(*m_broker, kPrefix);
    QVERIFY2(m_ha->start(&error), qPrintable(error));
    // The option alone, its prefix left to the default, before the others.
    QVERIFY(m_station.start(kMqtt, QStringList{u"--ha-discovery"_s} + bridgeArgs(u"shack"_s),
                            m_bus->processEnvironment()));
    QVERIFY2(entities().size() == kEntities, qPrintable(m_ha->entities().keys().join(u' ')));
    QVERIFY2(m_ha->follow(m_ha->entities(), &error), qPrintable(error));
}

void TestMqttHa::cleanupTestCase()
{
    QVERIFY(m_station.terminate());
    // Qt Test calls this even when initTestCase failed, which may have been before the panel was
    // made.
    if (m_panel)
        QVERIFY(m_panel->stop());
    // This gives up the name; the connection itself closes only when m_conn, which still refers to
    // it, is gone.
    QDBusConnection::disconnectFromBus(u"mqtt-ha-test"_s);
}

void TestMqttHa::readsEveryConfig()
{
    const auto all = entities();
    QMap<QString, int> components;
    QSet<QString> devices;
    for (const HomeAssistant::Entity &e : all) {
        ++components[e.component];
        QVERIFY2(HomeAssistant::problems(e.component, e.config).isEmpty(),
                 qPrintable(e.topic + u": "_s + HomeAssistant::problems(e.component, e.config)));
        // Each identifiers array goes into the set as text, so equal ones fall together and one
        // config with other identifiers would make the size 2.
        devices << QString::fromUtf8(
            QJsonDocument(e.config.value(u"device"_s).toObject().value(u"identifiers"_s).toArray()).toJson());
        QCOMPARE(e.config.value(u"availability_topic"_s).toString(), u"rigbus/shack/status"_s);
        // The newest message must be a JSON object, hence the closing brace, and retained, so that
        // a client that connects later gets it too.
        QVERIFY2(m_ha->configNewest(e.topic).endsWith(u"} retained"_s), qPrintable(e.topic));
    }
    // 12 + 2 + 3 + 3 makes the 20 of kEntities.
    const QMap<QString, int> expected{
        {u"switch"_s, 12}, {u"select"_s, 2}, {u"sensor"_s, 3}, {u"binary_sensor"_s, 3}};
    QCOMPARE(components, expected);
    QCOMPARE(devices.size(), 1); // one device
    QCOMPARE(entity(u"relay3"_s).config.value(u"name"_s).toString(), u"Amplifier"_s);
    QCOMPARE(entity(u"antenna"_s).config.value(u"options"_s).toArray(),
             QJsonArray::fromStringList({u"Beam"_s, u"Dipole"_s}));
    QCOMPARE(availability(u"available"_s), u"available"_s);
}

// The rig takes its frequency in MHz and the topic shows Hz, so 14.2 must arrive as 14200000.
// Modes go in as numbers and come out as names: 1 is USB, 3 is CWN.
void TestMqttHa::takesTheStatesAsTheConfigsSay()
{
    QCOMPARE(state(u"freq"_s, u"14200000"_s), u"14200000"_s);
    QCOMPARE(state(u"mode"_s, u"USB"_s), u"USB"_s);
    QCOMPARE(state(u"smeter"_s, u"5"_s), u"5"_s);
    QCOMPARE(state(u"ptt"_s, u"off"_s), u"off"_s);
    QCOMPARE(state(u"cat"_s, u"on"_s), u"on"_s);
    QCOMPARE(state(u"relay2"_s, u"on"_s), u"on"_s);
    QCOMPARE(state(u"relay1"_s, u"off"_s), u"off"_s);
    QCOMPARE(state(u"band"_s, u"20 m"_s), u"20 m"_s);
    QCOMPARE(state(u"antenna"_s, u"Beam"_s), u"Beam"_s);
    QCOMPARE(state(u"txinhibit"_s, u"off"_s), u"off"_s);

    // Four decimals, to see that the hundreds of hertz survive the conversion: 14.0705 becomes
    // 14070500.
    QVERIFY(setRig(u"Freq"_s, u"14.0705"_s));
    QCOMPARE(state(u"freq"_s, u"14070500"_s), u"14070500"_s);
    QVERIFY(setRig(u"Mode"_s, u"3"_s));
    QCOMPARE(state(u"mode"_s, u"CWN"_s), u"CWN"_s);
    QVERIFY(setRig(u"PTT"_s, u"1"_s));
    QCOMPARE(state(u"ptt"_s, u"on"_s), u"on"_s);
    QVERIFY(setRig(u"PTT"_s, u"0"_s));
    QCOMPARE(state(u"ptt"_s, u"off"_s), u"off"_s);
    // CAT off: the panel holds transmitting back, since the rig is not followed.
    QVERIFY(setRig(u"CAT"_s, u"0"_s));
    QCOMPARE(state(u"cat"_s, u"off"_s), u"off"_s);
    QCOMPARE(state(u"txinhibit"_s, u"on"_s), u"on"_s);
    // CAT was 1 at the start; 2 must count as on just the same.
    QVERIFY(setRig(u"CAT"_s, u"2"_s));
    QCOMPARE(state(u"cat"_s, u"on"_s), u"on"_s);
    QCOMPARE(state(u"txinhibit"_s, u"off"_s), u"off"_s);
}

void TestMqttHa::switchesARelayOnThePty_data()
{
    QTest::addColumn<int>("relay");
    QTest::addColumn<bool>("on");
    QTest::newRow("3 on") << 3 << true;
    QTest::newRow("3 off") << 3 << false;
    QTest::newRow("9 on") << 9 << true;
    // This row needs relay 2 on beforehand, which the panel's start-up settings see to.
    QTest::newRow("2 off") << 2 << false;
}

void TestMqttHa::switchesARelayOnThePty()
{
    QFETCH(int, relay);
    QFETCH(bool, on);

    // The earlier cases retuned the rig, and the panel may have sent bytes for it. They are thrown
    // away so that the one byte read below is the answer to this command.
    m_pty->readAvailable();
    const QString key = u"relay%1"_s.arg(relay);
    QVERIFY(m_ha->command(entity(key), on ? u"on"_s : u"off"_s));
    QCOMPARE(m_pty->readExactly(1, kWait), relayByte(relay, on));
    QCOMPARE(state(key, on ? u"on"_s : u"off"_s), on ? u"on"_s : u"off"_s);
}

void TestMqttHa::antennaSelectGoesAndComesBack()
{
    // Kept now, because once the config is withdrawn entity() no longer knows the topic. The check
    // below catches the empty Entity a failed lookup gives.
    const QString topic = entity(u"antenna"_s).topic;
    QVERIFY(!topic.isEmpty());
    // 40 m: no antenna to pick, so no select.
    QVERIFY(setRig(u"Freq"_s, u"7.074"_s));
    QCOMPARE(entities(kEntities - 1).size(), kEntities - 1);
    QVERIFY(!m_ha->entities().contains(u"rigbus_shack_antenna"_s));
    // An optional that holds an empty payload is not an empty optional: the station must really
    // have published the empty message.
    QCOMPARE(m_ha->configPayload(topic), std::optional(QByteArray()));
    QCOMPARE(m_ha->configNewest(topic), u" retained"_s); // the broker forgets the config
    // 160 m: Loop and Dipole, in the row's order.
    QVERIFY(setRig(u"Freq"_s, u"1.85"_s));
    QCOMPARE(entities().size(), kEntities);
    QTRY_COMPARE_WITH_TIMEOUT(entity(u"antenna"_s).config.value(u"options"_s).toArray(),
                              QJsonArray::fromStringList({u"Loop"_s, u"Dipole"_s}), kWait);
    QCOMPARE(state(u"antenna"_s, u"Loop"_s), u"Loop"_s);
    QVERIFY(setRig(u"Freq"_s, u"14.2"_s));
    // From 160 m to 20 m the select stays, so the number of entities would not show the change;
    // only the options do.
    QTRY_COMPARE_WITH_TIMEOUT(entity(u"antenna"_s).config.value(u"options"_s).toArray(),
                              QJsonArray::fromStringList({u"Beam"_s, u"Dipole"_s}), kWait);
    QCOMPARE(state(u"antenna"_s, u"Beam"_s), u"Beam"_s);
}

// The configs are emptied first, so that those counted afterwards can only be new ones. They must
// match the old ones whole, not just in their ids.
void TestMqttHa::announcingItselfGetsTheConfigsAgain()
{
    const auto before = entities();
    QVERIFY(forgetConfigs());
    QVERIFY(m_ha->announce());
    const auto after = entities();
    // QMap gives its keys sorted, so the two lists compare directly whatever order the configs
    // came in.
    QCOMPARE(after.keys(), before.keys());
    for (const HomeAssistant::Entity &e : after)
        QCOMPARE(e.config, before.value(e.config.value(u"unique_id"_s).toString()).config);
}

void TestMqttHa::restartPublishesTheSameUniqueIds()
{
    const auto before = entities();
    QVERIFY(m_station.terminate());
    QCOMPARE(availability(u"unavailable"_s), u"unavailable"_s);
    // Done while the station is down, so that only the restarted one can fill the topics again.
    QVERIFY(forgetConfigs());
    QVERIFY(m_station.restart());
    const auto after = entities();
    QCOMPARE(after.keys(), before.keys());
    for (const HomeAssistant::Entity &e : after)
        QCOMPARE(e.topic, before.value(e.config.value(u"unique_id"_s).toString()).topic);
    QCOMPARE(availability(u"available"_s), u"available"_s);
}

void TestMqttHa::killedStationShowsUnavailable()
{
    // Makes sure that the "unavailable" awaited below comes from the kill and is not left from
    // before.
    QCOMPARE(availability(u"available"_s), u"available"_s);
    // SIGKILL: the station says nothing; the broker's last will does.
    m_station.kill();
    QCOMPARE(availability(u"unavailable"_s), u"unavailable"_s);
    QVERIFY(m_station.restart());
    QCOMPARE(availability(u"available"_s), u"available"_s);
    // A frequency no earlier case used, so a value the broker kept cannot pass for it: the
    // restarted station must be following the rig again.
    QVERIFY(setRig(u"Freq"_s, u"14.1"_s));
    QCOMPARE(state(u"freq"_s, u"14100000"_s), u"14100000"_s);
}

void TestMqttHa::offByDefault()
{
    TopicWatch plainTopics(*m_broker);
    QVERIFY2(plainTopics.start({u"rigbus/plain/#"_s}), qPrintable(plainTopics.error()));
    Program plain(u"plain"_s);
    QVERIFY(plain.start(kMqtt, bridgeArgs(u"plain"_s), m_bus->processEnvironment()));
    // The panel seen (its configs would follow at once), then a request carried out after it.
    QCOMPARE(plainTopics.waitFor(u"rigbus/plain/relays/1"_s, "0", kWait), u"0 retained"_s);
    QVERIFY(m_broker->publish(u"rigbus/plain/rig/lData2/set"_s, "4242"));
    QCOMPARE(plainTopics.waitFor(u"rigbus/plain/rig/lData2"_s, "4242", kWait), u"4242 retained"_s);
    // That something does not come cannot be waited for, so this looks once, after the request
    // above has shown the station to be past that point.
    for (const QString &id : m_ha->entities().keys())
        QVERIFY2(!id.contains(u"plain"_s), qPrintable(id));
    QVERIFY(plain.terminate());
}

void TestMqttHa::prefixOfItsOwn_data()
{
    QTest::addColumn<QStringList>("option");
    QTest::addColumn<QString>("prefix");
    QTest::newRow("the word after it, last") << QStringList{u"--ha-discovery"_s, u"ha/one"_s} << u"ha/one"_s;
    QTest::newRow("after =") << QStringList{u"--ha-discovery=ha-two"_s} << u"ha-two"_s;
}

void TestMqttHa::prefixOfItsOwn()
{
    QFETCH(QStringList, option);
    QFETCH(QString, prefix);

    HomeAssistant::Client ha(*m_broker, prefix);
    QString error;
    QVERIFY2(ha.start(&error), qPrintable(error));
    Program custom(u"custom"_s);
    QVERIFY(custom.start(kMqtt, bridgeArgs(u"custom"_s) + option, m_bus->processEnvironment()));
    // All 20 include the antenna select, so the rig must be on a band that offers antennas;
    // killedStationShowsUnavailable left it on 14.1 MHz.
    QVERIFY(QTest::qWaitFor([&] { return ha.entities().size() == kEntities; }, kWait));
    for (const HomeAssistant::Entity &e : ha.entities()) {
        QVERIFY2(e.topic.startsWith(prefix + u'/'), qPrintable(e.topic));
        QVERIFY2(e.config.value(u"unique_id"_s).toString().startsWith(u"rigbus_custom_"_s),
                 qPrintable(e.topic));
    }
    // Nothing of it under Home Assistant's default prefix.
    for (const QString &id : m_ha->entities().keys())
        QVERIFY2(!id.contains(u"custom"_s), qPrintable(id));
    // Ended before its configs are emptied, so that it cannot publish them again in between.
    QVERIFY(custom.terminate());
    // What it left on the broker would be the next case's.
    for (const HomeAssistant::Entity &e : ha.entities())
        QVERIFY(m_broker->publish(e.topic, QByteArray(), true));
}

void TestMqttHa::refusedForARemote()
{
    QProcess remote;
    remote.setProcessEnvironment(m_bus->processEnvironment());
    QStringList args = bridgeArgs(u"shack"_s);
    // Index 5 is where bridgeArgs() puts the role; another order of arguments there would make
    // this overwrite something else.
    args[5] = u"remote"_s;
    remote.start(kMqtt, args << u"--ha-discovery=ha"_s);
    // Part of the check: a bridge that accepted the option would run on, and the wait would time
    // out.
    QVERIFY(remote.waitForFinished(kWait));
    QCOMPARE(remote.exitCode(), 2);
    QVERIFY(remote.readAllStandardError().contains("--ha-discovery is for the station role"));
}

QTEST_GUILESS_MAIN(TestMqttHa)
#include "tst_mqtt_ha.moc"
