// SPDX-License-Identifier: GPL-3.0-or-later
// Home Assistant's discovery configs of a station, as pure functions: read back as Home Assistant
// reads them (HomeAssistantConfig.h), without a broker.
#include "Discovery.h"
#include "HomeAssistantConfig.h"

#include <QSet>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {

// The root ends in a slash because topic names are appended to it directly: with "status" it gives
// rigbus/shack/status. The prefix is left at its default, which topic() below expects to be
// homeassistant.
HaDiscovery::Station shack()
{
    HaDiscovery::Station station;
    station.root = u"rigbus/shack/"_s;
    station.station = u"shack"_s;
    station.version = u"1.2.3"_s;
    return station;
}

// Captions count from 0 and relays from 1, so labels[n - 1] belongs to relay n. An empty antenna
// list has to be passed explicitly, as panel({}); plain panel() has the two default antennas.
HaDiscovery::Panel panel(const QStringList &antennas = {u"Beam"_s, u"Dipole"_s})
{
    QStringList labels;
    for (int n = 1; n <= 12; ++n)
        labels << u"Relay%1"_s.arg(n);
    // Relay 3: a caption unlike the generated ones, so a test can tell that the caption is used
    // and not the relay's number.
    labels[2] = u"Amplifier"_s;
    // Relay 7: two spaces, not an empty string, so a test for emptiness alone would let this
    // caption through as a name.
    labels[6] = u"  "_s;
    return {labels, antennas};
}

// The configs by their topic, parsed; an empty payload as an empty object.
QMap<QString, QJsonObject> parsed(const QList<HaDiscovery::Config> &configs)
{
    QMap<QString, QJsonObject> out;
    for (const HaDiscovery::Config &config : configs) {
        // An empty or malformed payload gives a null document here, whose object() is empty; parse
        // errors are not reported. everyConfigIsComplete() parses for itself to see them.
        const QJsonDocument document = QJsonDocument::fromJson(config.payload);
        // A second config on the same topic would replace the first unnoticed. entities() compares
        // the whole list in order, and that is where a duplicate shows.
        out.insert(config.topic, document.object());
    }
    return out;
}

// Fits only configs made from shack() with its default prefix: select and band give
// homeassistant/select/rigbus_shack_band/config.
QString topic(const QString &component, const QString &key)
{
    return u"homeassistant/%1/rigbus_shack_%2/config"_s.arg(component, key);
}

// Builds all configs anew and picks one by its topic. A topic that is not there gives an empty
// object and no failure, so a check that something is absent proves nothing unless another check
// shows that the config exists.
QJsonObject configOf(const QString &component, const QString &key)
{
    return parsed(HaDiscovery::configs(shack(), panel())).value(topic(component, key));
}

} // namespace

// Qt Test runs the private slots and pairs a test with the slot of the same name ending in _data,
// running it once per row. A renamed test therefore needs its data slot renamed too.
class TestMqttDiscovery : public QObject
{
    Q_OBJECT

private slots:
    void entities_data();
    void entities();
    void everyConfigIsComplete();
    void relays_data();
    void relays();
    void valueTemplates_data();
    void valueTemplates();
    void bandCommandTemplate_data();
    void bandCommandTemplate();
    void antennaSelectFollowsTheList();
    void uniqueIdsComeFromTheStationAlone();
    void nodeId_data();
    void nodeId();
    void prefixIsTheOneGiven();
};

void TestMqttDiscovery::entities_data()
{
    QTest::addColumn<bool>("withPanel");
    QTest::addColumn<QStringList>("antennas");
    QTest::addColumn<QStringList>("expected"); // component/key of each config, in order

    // The order matters, since entities() compares lists: the rig's five come first, then the
    // twelve relays, then band, antenna and txinhibit.
    const QStringList rig{u"sensor/freq"_s, u"sensor/mode"_s, u"sensor/smeter"_s, u"binary_sensor/ptt"_s,
                          u"binary_sensor/cat"_s};
    QStringList relays;
    for (int n = 1; n <= 12; ++n)
        relays << u"switch/relay%1"_s.arg(n);
    const QStringList panelEntities =
        relays + QStringList{u"select/band"_s, u"select/antenna"_s, u"binary_sensor/txinhibit"_s};
    QTest::newRow("no panel seen: the rig alone") << false << QStringList() << rig;
    QTest::newRow("panel with antennas") << true << QStringList{u"Beam"_s} << rig + panelEntities;
    // The same entities are expected as with antennas. The antenna's topic must still appear,
    // because an empty payload on a discovery topic is how Home Assistant is told to remove an
    // entity; leaving the config out would leave an old select standing.
    QTest::newRow("panel without antennas: the select's config emptied")
        << true << QStringList() << rig + panelEntities;
}

// Takes each topic apart and rebuilds the component/key form of the expected list:
// homeassistant/switch/rigbus_shack_relay3/config becomes switch/relay3.
void TestMqttDiscovery::entities()
{
    QFETCH(bool, withPanel);
    QFETCH(QStringList, antennas);
    QFETCH(QStringList, expected);

    const auto configs =
        HaDiscovery::configs(shack(), withPanel ? std::optional(panel(antennas)) : std::nullopt);
    QStringList got;
    for (const HaDiscovery::Config &config : configs) {
        const QStringList levels = config.topic.split(u'/');
        // Comes before the levels are indexed: QCOMPARE leaves the test on a mismatch, so
        // levels[3] is never read from a shorter list.
        QCOMPARE(levels.size(), 4);
        QCOMPARE(levels[0], u"homeassistant"_s);
        QCOMPARE(levels[3], u"config"_s);
        QVERIFY2(levels[2].startsWith(u"rigbus_shack_"_s), qPrintable(config.topic));
        got << levels[1] + u'/' + levels[2].mid(u"rigbus_shack_"_s.size());
        // True for one config at most, the antenna select of a panel without antennas. The
        // comparison below works both ways: that payload must be empty, and the others must not
        // be.
        const bool empty = withPanel && antennas.isEmpty() && levels[2] == u"rigbus_shack_antenna"_s;
        QCOMPARE(config.payload.isEmpty(), empty);
    }
    QCOMPARE(got, expected);
}

// Uses the default panel with its two antennas, so no payload may be empty here; an empty one
// would fail the isObject() check.
void TestMqttDiscovery::everyConfigIsComplete()
{
    QSet<QString> uniqueIds;
    for (const HaDiscovery::Config &config : HaDiscovery::configs(shack(), panel())) {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(config.payload, &error);
        QVERIFY2(document.isObject(), qPrintable(error.errorString()));
        const QJsonObject object = document.object();
        const QString component = config.topic.section(u'/', 1, 1);
        // problems() returns its findings as text, and no text means none. A null QString equals
        // an empty one, so either passes.
        QCOMPARE(HomeAssistant::problems(component, object), QString());
        // The object id in the topic is the unique id, so a config is found again by either.
        QCOMPARE(object.value(u"unique_id"_s).toString(), config.topic.section(u'/', 2, 2));
        uniqueIds << object.value(u"unique_id"_s).toString();
        QCOMPARE(object.value(u"availability_topic"_s).toString(), u"rigbus/shack/status"_s);
        QCOMPARE(object.value(u"payload_available"_s).toString(), u"online"_s);
        QCOMPARE(object.value(u"payload_not_available"_s).toString(), u"offline"_s);
        const QJsonObject device = object.value(u"device"_s).toObject();
        // The same identifier in all configs is what makes Home Assistant show the entities as one
        // device.
        QCOMPARE(device.value(u"identifiers"_s).toArray(), QJsonArray{u"rigbus_shack_station"_s});
        QCOMPARE(device.value(u"name"_s).toString(), u"shack"_s);
        QCOMPARE(device.value(u"sw_version"_s).toString(), u"1.2.3"_s);
        const QJsonObject origin = object.value(u"origin"_s).toObject();
        QCOMPARE(origin.value(u"name"_s).toString(), u"rigbus-mqtt"_s);
        QCOMPARE(origin.value(u"sw_version"_s).toString(), u"1.2.3"_s);
        // Commands are never retained: the station refuses a retained request.
        QVERIFY(!object.value(u"retain"_s).toBool());
    }
    // 5 of the rig, 12 relays and 3 more of the panel make 20. The set drops duplicates, so two
    // configs sharing an id would give 19.
    QCOMPARE(uniqueIds.size(), 20);
    const QJsonObject freq = configOf(u"sensor"_s, u"freq"_s);
    // The last level is spelled with capitals although the key is freq: MQTT topics are
    // case-sensitive, so rig/freq would be another topic.
    QCOMPARE(freq.value(u"state_topic"_s).toString(), u"rigbus/shack/rig/Freq"_s);
    QCOMPARE(freq.value(u"device_class"_s).toString(), u"frequency"_s);
    QCOMPARE(freq.value(u"unit_of_measurement"_s).toString(), u"Hz"_s);
    QCOMPARE(configOf(u"sensor"_s, u"mode"_s).value(u"state_topic"_s).toString(), u"rigbus/shack/rig/Mode"_s);
    QCOMPARE(configOf(u"sensor"_s, u"smeter"_s).value(u"state_topic"_s).toString(),
             u"rigbus/shack/rig/SMeter"_s);
    QCOMPARE(configOf(u"binary_sensor"_s, u"ptt"_s).value(u"state_topic"_s).toString(),
             u"rigbus/shack/rig/PTT"_s);
    QCOMPARE(configOf(u"binary_sensor"_s, u"cat"_s).value(u"state_topic"_s).toString(),
             u"rigbus/shack/rig/CAT"_s);
    const QJsonObject inhibit = configOf(u"binary_sensor"_s, u"txinhibit"_s);
    QCOMPARE(inhibit.value(u"state_topic"_s).toString(), u"rigbus/shack/txinhibit"_s);
    // Home Assistant's own defaults for a binary sensor are ON and OFF, so the 1 and 0 on the
    // topic have to be named in the config.
    QCOMPARE(inhibit.value(u"payload_on"_s).toString(), u"1"_s);
    QCOMPARE(inhibit.value(u"payload_off"_s).toString(), u"0"_s);
    const QJsonObject band = configOf(u"select"_s, u"band"_s);
    QCOMPARE(band.value(u"state_topic"_s).toString(), u"rigbus/shack/band"_s);
    QCOMPARE(band.value(u"command_topic"_s).toString(), u"rigbus/shack/band/set"_s);
    // The order is part of the check: an option's place is its band number, from 160 m as 1 to 10
    // m as 9, as the template tests below expect.
    QCOMPARE(band.value(u"options"_s).toArray(),
             QJsonArray::fromStringList({u"160 m"_s, u"80 m"_s, u"40 m"_s, u"30 m"_s, u"20 m"_s, u"17 m"_s,
                                         u"15 m"_s, u"12 m"_s, u"10 m"_s}));
}

void TestMqttDiscovery::relays_data()
{
    QTest::addColumn<int>("relay");
    QTest::addColumn<QString>("name");
    QTest::newRow("1, its caption") << 1 << u"Relay1"_s;
    QTest::newRow("3, a caption of the operator's") << 3 << u"Amplifier"_s;
    // The space tells the fallback from a caption: panel() would have written Relay7, so "Relay 7"
    // can only have been made from the number.
    QTest::newRow("7, a blank caption") << 7 << u"Relay 7"_s;
    QTest::newRow("12") << 12 << u"Relay12"_s;
}

// The relay's number, counted from 1, goes unchanged into the key and both topics: relay 3 is
// switch/relay3, relays/3 and relays/3/set.
void TestMqttDiscovery::relays()
{
    QFETCH(int, relay);
    QFETCH(QString, name);

    const QJsonObject config = configOf(u"switch"_s, u"relay%1"_s.arg(relay));
    QCOMPARE(config.value(u"name"_s).toString(), name);
    QCOMPARE(config.value(u"state_topic"_s).toString(), u"rigbus/shack/relays/%1"_s.arg(relay));
    QCOMPARE(config.value(u"command_topic"_s).toString(), u"rigbus/shack/relays/%1/set"_s.arg(relay));
    // What relays/<n> says and relays/<n>/set takes.
    QCOMPARE(config.value(u"payload_on"_s).toString(), u"1"_s);
    QCOMPARE(config.value(u"payload_off"_s).toString(), u"0"_s);
    QVERIFY(!config.contains(u"value_template"_s));
}

void TestMqttDiscovery::valueTemplates_data()
{
    QTest::addColumn<QString>("component");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("payload");
    QTest::addColumn<QString>("shown");

    const auto row = [](const char *name, const QString &component, const QString &key,
                        const QString &payload, const QString &shown) {
        QTest::newRow(name) << component << key << payload << shown;
    };
    // The topic carries MHz and the sensor shows Hz, so 7.074 times 1,000,000 must come out as
    // 7074000, as whole digits with no ".0" or rounding remainder.
    row("freq 7.074 MHz", u"sensor"_s, u"freq"_s, u"7.074"_s, u"7074000"_s);
    row("freq 14.0705 MHz", u"sensor"_s, u"freq"_s, u"14.0705"_s, u"14070500"_s);
    row("freq 0.1357 MHz", u"sensor"_s, u"freq"_s, u"0.1357"_s, u"135700"_s);
    row("freq 0", u"sensor"_s, u"freq"_s, u"0"_s, u"0"_s);
    row("mode 0", u"sensor"_s, u"mode"_s, u"0"_s, u"LSB"_s);
    row("mode 1", u"sensor"_s, u"mode"_s, u"1"_s, u"USB"_s);
    row("mode 8", u"sensor"_s, u"mode"_s, u"8"_s, u"FSKL"_s);
    row("mode 11", u"sensor"_s, u"mode"_s, u"11"_s, u"PKTFM"_s);
    // A number past the known modes must render to empty text. That is still a result: a render
    // that returned no value at all would not match.
    row("mode 12, none known", u"sensor"_s, u"mode"_s, u"12"_s, QString());
    row("cat 0", u"binary_sensor"_s, u"cat"_s, u"0"_s, u"OFF"_s);
    row("cat 1", u"binary_sensor"_s, u"cat"_s, u"1"_s, u"ON"_s);
    row("cat 2, on with a loop", u"binary_sensor"_s, u"cat"_s, u"2"_s, u"ON"_s);
    // Band 0 is not a place in the options: counting starts at 1, so 0 must not fall on the first
    // or last band.
    row("band 0, none lit", u"select"_s, u"band"_s, u"0"_s, u"None"_s);
    row("band 1", u"select"_s, u"band"_s, u"1"_s, u"160 m"_s);
    row("band 5", u"select"_s, u"band"_s, u"5"_s, u"20 m"_s);
    row("band 9", u"select"_s, u"band"_s, u"9"_s, u"10 m"_s);
    // Read as they are: no template to render.
    row("smeter", u"sensor"_s, u"smeter"_s, u"7"_s, u"7"_s);
    row("ptt", u"binary_sensor"_s, u"ptt"_s, u"1"_s, u"1"_s);
}

void TestMqttDiscovery::valueTemplates()
{
    QFETCH(QString, component);
    QFETCH(QString, key);
    QFETCH(QString, payload);
    QFETCH(QString, shown);

    const QJsonObject config = configOf(component, key);
    // Without this a missing config would pass the smeter and ptt rows: its template would read as
    // empty, and the payload would be compared with itself.
    QVERIFY(!config.isEmpty());
    const QString templ = config.value(u"value_template"_s).toString();
    // Without a template the payload is shown as it came; with one, it is rendered. Both sides are
    // optionals, so a render without a value fails even where empty text is expected.
    QCOMPARE(templ.isEmpty() ? std::optional(payload) : HomeAssistant::render(templ, payload),
             std::optional(shown));
}

void TestMqttDiscovery::bandCommandTemplate_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("payload");
    QTest::newRow("160 m") << u"160 m"_s << u"1"_s;
    // 17 m is the sixth option, after 160, 80, 40, 30 and 20 m, hence 6.
    QTest::newRow("17 m") << u"17 m"_s << u"6"_s;
    QTest::newRow("10 m") << u"10 m"_s << u"9"_s;
}

void TestMqttDiscovery::bandCommandTemplate()
{
    QFETCH(QString, option);
    QFETCH(QString, payload);

    const QJsonObject band = configOf(u"select"_s, u"band"_s);
    const auto sent = HomeAssistant::render(band.value(u"command_template"_s).toString(), option);
    // Has to come before *sent is read below: a render without a value ends the test here.
    QCOMPARE(sent, std::optional(payload));
    // And what is sent comes back as the option picked.
    QCOMPARE(HomeAssistant::render(band.value(u"value_template"_s).toString(), *sent), std::optional(option));
}

void TestMqttDiscovery::antennaSelectFollowsTheList()
{
    const QString antennaTopic = topic(u"select"_s, u"antenna"_s);
    // Keeps three cases apart: no config on the topic gives nullopt, an emptied config gives an
    // empty byte array, and a real one gives its JSON.
    const auto find = [&](const QList<HaDiscovery::Config> &configs) {
        for (const HaDiscovery::Config &config : configs) {
            if (config.topic == antennaTopic)
                return std::optional(config.payload);
        }
        return std::optional<QByteArray>();
    };
    // Loop is not among the default antennas, so the options can only match if they come from the
    // list passed in.
    const auto two = find(HaDiscovery::configs(shack(), panel({u"Loop"_s, u"Dipole"_s})));
    QVERIFY(two && !two->isEmpty());
    const QJsonObject config = QJsonDocument::fromJson(*two).object();
    QCOMPARE(config.value(u"options"_s).toArray(), QJsonArray::fromStringList({u"Loop"_s, u"Dipole"_s}));
    QCOMPARE(config.value(u"state_topic"_s).toString(), u"rigbus/shack/antenna"_s);
    QCOMPARE(config.value(u"command_topic"_s).toString(), u"rigbus/shack/antenna/set"_s);
    // An empty byte array, not nullopt: the config is there and its payload is empty.
    QCOMPARE(find(HaDiscovery::configs(shack(), panel({}))), std::optional(QByteArray()));
    // Nothing known of the panel: nothing said of its antenna either.
    QCOMPARE(find(HaDiscovery::configs(shack(), std::nullopt)), std::nullopt);
}

void TestMqttDiscovery::uniqueIdsComeFromTheStationAlone()
{
    const auto ids = [](const HaDiscovery::Station &station) {
        QStringList out;
        for (const HaDiscovery::Config &config : HaDiscovery::configs(station, panel()))
            out << QJsonDocument::fromJson(config.payload).object().value(u"unique_id"_s).toString();
        return out;
    };
    // Home Assistant knows an entity by its unique id, so a new version or another topic root must
    // leave the ids as they were, or the entities would appear a second time.
    HaDiscovery::Station later = shack();
    later.version = u"2.0.0"_s;
    later.root = u"elsewhere/shack/"_s;
    QCOMPARE(ids(later), ids(shack()));
    HaDiscovery::Station other = shack();
    other.station = u"portable"_s;
    other.root = u"rigbus/portable/"_s;
    // The opposite case: two stations under one Home Assistant must not share a single id.
    const QStringList mine = ids(shack());
    for (const QString &id : ids(other))
        QVERIFY2(!mine.contains(id), qPrintable(id));
}

void TestMqttDiscovery::nodeId_data()
{
    QTest::addColumn<QString>("station");
    QTest::addColumn<QString>("id");
    QTest::newRow("plain") << u"shack"_s << u"shack"_s;
    QTest::newRow("call sign with a dash, case kept") << u"DL1ABC-2"_s << u"DL1ABC-2"_s;
    QTest::newRow("underscore") << u"field_day"_s << u"field_day"_s;
    QTest::newRow("host name with dots") << u"shack.local"_s << u"shack_local"_s;
    // One underscore per replaced character, with runs kept: ë and the apostrophe give two, the
    // space one, hence Zo__s_shack.
    QTest::newRow("spaces and letters beyond ASCII") << u"Zoë's shack"_s << u"Zo__s_shack"_s;
}

void TestMqttDiscovery::nodeId()
{
    QFETCH(QString, station);
    QFETCH(QString, id);
    QCOMPARE(HaDiscovery::nodeId(station), id);
    // The id is built on the cleaned name, not the raw one: shack.local gives
    // rigbus_shack_local_band.
    QCOMPARE(HaDiscovery::uniqueId(station, u"band"_s), u"rigbus_"_s + id + u"_band"_s);
}

void TestMqttDiscovery::prefixIsTheOneGiven()
{
    HaDiscovery::Station station = shack();
    // A prefix of two levels, so it has to be taken whole, slash included.
    station.prefix = u"ha/test"_s;
    for (const HaDiscovery::Config &config : HaDiscovery::configs(station, panel()))
        QVERIFY2(config.topic.startsWith(u"ha/test/"_s), qPrintable(config.topic));
    // Home Assistant announces its own start under the discovery prefix, so this topic must move
    // along with the configs.
    QCOMPARE(HaDiscovery::birthTopic(station.prefix), u"ha/test/status"_s);
}

// The guiless main runs on a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(TestMqttDiscovery)
#include "tst_mqtt_discovery.moc"
