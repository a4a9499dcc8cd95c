// SPDX-License-Identifier: GPL-3.0-or-later
#include "Discovery.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <Schema.h>

namespace HaDiscovery {

namespace {

// Relays are numbered 1 to 12 in topics, ids and default names alike.
constexpr int kRelays = 12;

// A lookup in `names` by the topic's number: the shape of every value_template that maps.
QString lookupTemplate(const QStringList &names)
{
    // A JSON array of strings is also a list literal in Home Assistant's template language, so {{
    // ["OFF","ON","ON"][value | int] }} turns 2 into ON. A name's position is the number it stands
    // for, so the order of `names` matters.
    return QStringLiteral("{{ %1[value | int] }}")
        .arg(QString::fromUtf8(
            QJsonDocument(QJsonArray::fromStringList(names)).toJson(QJsonDocument::Compact)));
}

QJsonObject device(const Station &station)
{
    // Home Assistant joins entities with the same identifiers into one device, so this must come
    // out the same for each entity of a station. The shown name is the station's own, unaltered;
    // only the identifier goes through nodeId().
    return {{QStringLiteral("identifiers"), QJsonArray{uniqueId(station.station, QStringLiteral("station"))}},
            {QStringLiteral("name"), station.station},
            {QStringLiteral("manufacturer"), QStringLiteral("Tarn-Relays")},
            {QStringLiteral("model"), QStringLiteral("Rigbus station")},
            {QStringLiteral("sw_version"), station.version}};
}

// What every entity carries: its ids, the device, the program that made it, and the bridge's last
// will as its availability, so that a station that dies shows as unavailable.
QJsonObject entity(const Station &station, const QString &key, const QString &name)
{
    // `key` is the identity and `name` only a label. Changing a key makes Home Assistant see a new
    // entity and leaves the old retained config behind; a name can change freely. Callers add
    // their own topics to this object.
    return {{QStringLiteral("unique_id"), uniqueId(station.station, key)},
            {QStringLiteral("name"), name},
            {QStringLiteral("device"), device(station)},
            {QStringLiteral("origin"), QJsonObject{{QStringLiteral("name"), station.program},
                                                   {QStringLiteral("sw_version"), station.version}}},
            {QStringLiteral("availability_topic"), station.root + QStringLiteral("status")},
            {QStringLiteral("payload_available"), QStringLiteral("online")},
            {QStringLiteral("payload_not_available"), QStringLiteral("offline")}};
}

Config config(const Station &station, const QString &component, const QString &key, const QJsonObject &body)
{
    // For prefix "homeassistant" and station "home", the frequency sensor goes to
    // homeassistant/sensor/rigbus_home_freq/config. The id in the topic is the unique_id in the
    // body, as both come from uniqueId().
    return {station.prefix + QLatin1Char('/') + component + QLatin1Char('/') +
                uniqueId(station.station, key) + QStringLiteral("/config"),
            QJsonDocument(body).toJson(QJsonDocument::Compact)};
}

Config gone(const Station &station, const QString &component, const QString &key)
{
    // An empty payload on a config topic makes Home Assistant remove the entity. Taking the topic
    // from config() ensures that it is the one the entity was announced on.
    return {config(station, component, key, {}).topic, QByteArray()};
}

QList<Config> rigConfigs(const Station &s)
{
    // These entities have no command topic: Home Assistant shows the rig but does not operate it.
    const QString rig = s.root + QStringLiteral("rig/");
    QList<Config> out;

    // The template turns 7.074 into 7074000. It rounds before `int`, which only cuts off: a
    // product of 7073999.9999 would otherwise show 1 Hz too low.
    QJsonObject freq = entity(s, QStringLiteral("freq"), QStringLiteral("Frequency"));
    freq.insert(QStringLiteral("state_topic"), rig + QStringLiteral("Freq"));
    freq.insert(QStringLiteral("device_class"), QStringLiteral("frequency"));
    freq.insert(QStringLiteral("unit_of_measurement"), QStringLiteral("Hz"));
    freq.insert(QStringLiteral("state_class"), QStringLiteral("measurement"));
    freq.insert(QStringLiteral("suggested_display_precision"), 0);
    // rig/Freq is in MHz, as Rigbus keeps it.
    freq.insert(QStringLiteral("value_template"),
                QStringLiteral("{{ (value | float * 1000000) | round | int }}"));
    out << config(s, QStringLiteral("sensor"), QStringLiteral("freq"), freq);

    QJsonObject mode = entity(s, QStringLiteral("mode"), QStringLiteral("Mode"));
    mode.insert(QStringLiteral("state_topic"), rig + QStringLiteral("Mode"));
    // The mode's number is the index into the schema's list, so the names shown follow that list
    // and its order.
    mode.insert(QStringLiteral("value_template"), lookupTemplate(RigbusSchema::modeNames()));
    out << config(s, QStringLiteral("sensor"), QStringLiteral("mode"), mode);

    QJsonObject smeter = entity(s, QStringLiteral("smeter"), QStringLiteral("S-meter"));
    smeter.insert(QStringLiteral("state_topic"), rig + QStringLiteral("SMeter"));
    smeter.insert(QStringLiteral("state_class"), QStringLiteral("measurement"));
    smeter.insert(QStringLiteral("icon"), QStringLiteral("mdi:signal"));
    out << config(s, QStringLiteral("sensor"), QStringLiteral("smeter"), smeter);

    QJsonObject ptt = entity(s, QStringLiteral("ptt"), QStringLiteral("PTT"));
    ptt.insert(QStringLiteral("state_topic"), rig + QStringLiteral("PTT"));
    // There is no template here, so these are compared with the topic's text as it stands.
    ptt.insert(QStringLiteral("payload_on"), QStringLiteral("1"));
    ptt.insert(QStringLiteral("payload_off"), QStringLiteral("0"));
    ptt.insert(QStringLiteral("icon"), QStringLiteral("mdi:microphone"));
    out << config(s, QStringLiteral("binary_sensor"), QStringLiteral("ptt"), ptt);

    // CAT is 0 off, 1 on, 2 on with a loop: on is either of the last two.
    QJsonObject cat = entity(s, QStringLiteral("cat"), QStringLiteral("CAT"));
    cat.insert(QStringLiteral("state_topic"), rig + QStringLiteral("CAT"));
    cat.insert(QStringLiteral("device_class"), QStringLiteral("connectivity"));
    // payload_on and payload_off are compared with what the template yields, hence ON and OFF here
    // and not the topic's digits. CAT 2 picks the third entry, ON.
    cat.insert(QStringLiteral("value_template"),
               lookupTemplate({QStringLiteral("OFF"), QStringLiteral("ON"), QStringLiteral("ON")}));
    cat.insert(QStringLiteral("payload_on"), QStringLiteral("ON"));
    cat.insert(QStringLiteral("payload_off"), QStringLiteral("OFF"));
    out << config(s, QStringLiteral("binary_sensor"), QStringLiteral("cat"), cat);
    return out;
}

QList<Config> panelConfigs(const Station &s, const Panel &panel)
{
    QList<Config> out;
    for (int n = 1; n <= kRelays; ++n) {
        const QString key = QStringLiteral("relay%1").arg(n);
        // Labels count from 0, relays from 1. value() gives an empty text for a relay without a
        // label, which then falls back to "Relay 3" and the like. The label stays out of `key`, so
        // relabelling a relay keeps its entity.
        const QString label = panel.labels.value(n - 1).trimmed();
        QJsonObject relay = entity(s, key, label.isEmpty() ? QStringLiteral("Relay %1").arg(n) : label);
        // relays/<n> says 1 or 0, and relays/<n>/set takes the same.
        relay.insert(QStringLiteral("state_topic"), s.root + QStringLiteral("relays/%1").arg(n));
        // The payload pair below serves both ways: it is what Home Assistant sends here and what
        // it expects on the state topic.
        relay.insert(QStringLiteral("command_topic"), s.root + QStringLiteral("relays/%1/set").arg(n));
        relay.insert(QStringLiteral("payload_on"), QStringLiteral("1"));
        relay.insert(QStringLiteral("payload_off"), QStringLiteral("0"));
        out << config(s, QStringLiteral("switch"), key, relay);
    }

    // band is 1 to 9, 0 when none is lit: Home Assistant reads "None" as no option chosen.
    QJsonObject band = entity(s, QStringLiteral("band"), QStringLiteral("Band"));
    band.insert(QStringLiteral("state_topic"), s.root + QStringLiteral("band"));
    band.insert(QStringLiteral("command_topic"), s.root + QStringLiteral("band/set"));
    band.insert(QStringLiteral("options"), QJsonArray::fromStringList(bandNames()));
    // "None" takes index 0 and so moves the bands to 1 to 9: a 5 on the topic shows as "20 m".
    band.insert(QStringLiteral("value_template"),
                lookupTemplate(QStringList{QStringLiteral("None")} + bandNames()));
    // The way back, from the chosen option to its number: "20 m" sends 5. QJsonObject sorts its
    // keys, which does no harm as the template looks up by name. The space after the opening
    // braces keeps them apart from the object's own brace.
    QJsonObject numbers;
    for (int b = 0; b < bandNames().size(); ++b)
        numbers.insert(bandNames().at(b), b + 1);
    band.insert(QStringLiteral("command_template"),
                QStringLiteral("{{ %1[value] }}")
                    .arg(QString::fromUtf8(QJsonDocument(numbers).toJson(QJsonDocument::Compact))));
    band.insert(QStringLiteral("icon"), QStringLiteral("mdi:radio-tower"));
    out << config(s, QStringLiteral("select"), QStringLiteral("band"), band);

    // Home Assistant takes no select without options: with none allowed there is nothing to pick.
    if (panel.antennas.isEmpty()) {
        // Leaving the entry out would not be enough: a config retained from a time when antennas
        // were allowed would keep the old select alive.
        out << gone(s, QStringLiteral("select"), QStringLiteral("antenna"));
    } else {
        QJsonObject antenna = entity(s, QStringLiteral("antenna"), QStringLiteral("Antenna"));
        antenna.insert(QStringLiteral("state_topic"), s.root + QStringLiteral("antenna"));
        antenna.insert(QStringLiteral("command_topic"), s.root + QStringLiteral("antenna/set"));
        // No templates here: the option's text itself is sent to antenna/set, and the state topic
        // has to carry one of these texts exactly.
        antenna.insert(QStringLiteral("options"), QJsonArray::fromStringList(panel.antennas));
        antenna.insert(QStringLiteral("icon"), QStringLiteral("mdi:antenna"));
        out << config(s, QStringLiteral("select"), QStringLiteral("antenna"), antenna);
    }

    // On while transmitting is not safe: Home Assistant's "safety" class means just that.
    QJsonObject inhibit = entity(s, QStringLiteral("txinhibit"), QStringLiteral("TX inhibit"));
    // A binary sensor without a command topic, so the inhibit can be seen in Home Assistant but
    // not changed from there.
    inhibit.insert(QStringLiteral("state_topic"), s.root + QStringLiteral("txinhibit"));
    inhibit.insert(QStringLiteral("payload_on"), QStringLiteral("1"));
    inhibit.insert(QStringLiteral("payload_off"), QStringLiteral("0"));
    inhibit.insert(QStringLiteral("device_class"), QStringLiteral("safety"));
    out << config(s, QStringLiteral("binary_sensor"), QStringLiteral("txinhibit"), inhibit);
    return out;
}

} // namespace

QStringList bandNames()
{
    // The order is the numbering: index + 1 is the number on the band topic. The options and both
    // templates are built from this list, so moving or inserting an entry changes which number a
    // name sends.
    return {QStringLiteral("160 m"), QStringLiteral("80 m"), QStringLiteral("40 m"),
            QStringLiteral("30 m"),  QStringLiteral("20 m"), QStringLiteral("17 m"),
            QStringLiteral("15 m"),  QStringLiteral("12 m"), QStringLiteral("10 m")};
}

QString nodeId(const QString &station)
{
    QString id;
    for (const QChar c : station) {
        // Plain ASCII ranges, because Home Assistant takes only these characters in a discovery
        // topic's ids; isLetterOrNumber() would let an é through. Each other UTF-16 unit becomes
        // one underscore: "Hill top/2" gives "Hill_top_2".
        const bool kept = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                          (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
                          (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-') ||
                          c == QLatin1Char('_');
        id += kept ? c : QLatin1Char('_');
    }
    return id;
}

QString uniqueId(const QString &station, const QString &entity)
{
    // Only the station's name is cleaned. `entity` goes in as it is, so keys must keep to the
    // characters nodeId() allows, as "relay3" in rigbus_home_relay3 does.
    return QStringLiteral("rigbus_%1_%2").arg(nodeId(station), entity);
}

QString birthTopic(const QString &prefix)
{
    // Where Home Assistant by default announces its own start and stop, e.g. homeassistant/status.
    // It is not the station's status topic, which lies under its root.
    return prefix + QStringLiteral("/status");
}

QList<Config> configs(const Station &station, const std::optional<Panel> &panel)
{
    // Five rig entries, and fifteen more with a panel. No panel leaves those fifteen out
    // altogether, unlike a panel without antennas, which still yields an entry that removes the
    // antenna select. Entries with an empty payload must therefore be sent like the others.
    QList<Config> out = rigConfigs(station);
    if (panel)
        out << panelConfigs(station, *panel);
    return out;
}

} // namespace HaDiscovery
