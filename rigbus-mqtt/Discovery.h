// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// Home Assistant's MQTT discovery for a station: the retained configs that make the rig and the
// relay panel show up as one device, built from the station's own topics. Pure functions, so every
// config is tested without a broker; DiscoveryLink publishes them.
//
// Every entity's state is one of the bridge's retained topics and its commands go to the topics
// the bridge already takes, so Home Assistant needs nothing the other clients do not get. Where a
// topic's payload is not what Home Assistant shows (a band number, a mode number, MHz), a
// value_template of one of two shapes converts it: a lookup in a list by the number
// (`{{ ["a","b"][value | int] }}`) or a scaling (`{{ (value | float * 1000000) | round | int }}`);
// the band's command_template is a lookup in an object by the name (`{{ {"160 m":1}[value] }}`).
namespace HaDiscovery {

struct Station
{
    QString prefix = QStringLiteral("homeassistant"); // discovery prefix, Home Assistant's default
    QString root;                                     // the bridge's topics: <prefix>/<station>/
    QString station;                                  // the station's name, as in root
    QString program = QStringLiteral("rigbus-mqtt");
    QString version;
};

// What the relay panel last showed the bridge. Its entities exist once a panel has been seen.
struct Panel
{
    QStringList labels;   // the relay buttons' captions, relay 1 first; a blank one is "Relay <n>"
    QStringList antennas; // those the rig's band map row allows; none: no antenna select
};

struct Config
{
    QString topic;      // <prefix>/<component>/<object_id>/config
    QByteArray payload; // the config as compact JSON; empty: the entity is gone
    friend bool operator==(const Config &, const Config &) = default;
};

// The nine bands as the panel's indicators name them, band 1 (160 m) first.
QStringList bandNames();

// The station's name as it stands in object ids and unique ids: letters, digits, '-' and '_' kept,
// every other character '_' (Home Assistant takes no more in a topic's object id).
QString nodeId(const QString &station);
// rigbus_<node id>_<entity>: the same for a station's name on every run and every machine.
QString uniqueId(const QString &station, const QString &entity);

// Where Home Assistant says "online" when it (re)starts: <prefix>/status.
QString birthTopic(const QString &prefix);

// Every config the station has: the rig's entities always; the panel's once `panel` is known, the
// antenna select's with an empty payload while no antenna is allowed. Without `panel` the panel's
// entities are left out altogether: nothing is known of them, so nothing is said.
QList<Config> configs(const Station &station, const std::optional<Panel> &panel);

} // namespace HaDiscovery
