// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Discovery.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>

class MqttLink;
class PanelLink;

// A station's Home Assistant discovery on the broker: the configs of HaDiscovery, retained, each
// sent when it changes (an antenna list that grows or empties, a relay caption), and all of them
// again on every (re)connection and whenever Home Assistant says "online" on <prefix>/status, since
// it may have started afresh without them. It reads the panel's state from `panel`, which must
// outlive it, and is told of each change by panelChanged().
class DiscoveryLink : public QObject
{
    Q_OBJECT
public:
    DiscoveryLink(MqttLink *link, const HaDiscovery::Station &station, const PanelLink *panel,
                  QObject *parent = nullptr);

    // Subscribes to Home Assistant's status and publishes every config afresh.
    void brokerConnected();
    void panelChanged();
    // Takes Home Assistant's status; false when `topic` is not it.
    bool handle(const QString &topic, const QByteArray &payload);

private:
    void publish();

    MqttLink *m_link;
    HaDiscovery::Station m_station;
    const PanelLink *m_panel;
    QHash<QString, QByteArray> m_published;
};
