// SPDX-License-Identifier: GPL-3.0-or-later
#include "DiscoveryLink.h"

#include "Log.h"
#include "MqttLink.h"
#include "PanelLink.h"

// Keeps the broker's retained configs in step with the station: publish() builds them all anew and
// sends those that differ from the last payload noted for their topic. A new connection or Home
// Assistant's "online" empties those notes first, so the whole set is due again, while a panel
// change keeps them and sends the differences.
DiscoveryLink::DiscoveryLink(MqttLink *link, const HaDiscovery::Station &station, const PanelLink *panel,
                             QObject *parent)
    : QObject(parent), m_link(link), m_station(station), m_panel(panel)
{
}

void DiscoveryLink::brokerConnected()
{
    m_link->subscribe(HaDiscovery::birthTopic(m_station.prefix));
    m_published.clear();
    publish();
}

void DiscoveryLink::panelChanged()
{
    publish();
}

bool DiscoveryLink::handle(const QString &topic, const QByteArray &payload)
{
    if (topic != HaDiscovery::birthTopic(m_station.prefix))
        return false;
    // "offline" when it stops: nothing to do until it is back.
    if (payload.trimmed() == "online") {
        qCDebug(lcMqtt).noquote() << "Home Assistant is online: discovery again";
        m_published.clear();
        publish();
    }
    return true;
}

void DiscoveryLink::publish()
{
    if (!m_link->isConnected())
        return;
    std::optional<HaDiscovery::Panel> panel;
    if (m_panel->seen())
        panel = HaDiscovery::Panel{m_panel->labels(), m_panel->antennas()};
    for (const HaDiscovery::Config &config : HaDiscovery::configs(m_station, panel)) {
        const auto published = m_published.constFind(config.topic);
        if (published != m_published.constEnd() && *published == config.payload)
            continue;
        // Noted only after the link took it, so a config that failed, and those after it, stay due
        // for the next publish().
        if (!m_link->publish(config.topic, config.payload, true))
            return;
        m_published.insert(config.topic, config.payload);
    }
}
