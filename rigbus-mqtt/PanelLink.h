// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Log.h"

#include "PanelClient.h"

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QStringList>
#include <QVariantMap>
#include <TroubleNotice.h>
#include <array>
#include <optional>

class MqttLink;

// The station's relay panel (Tarn_Relays, org.tarn.Relays on the same bus as Rigbus) on the broker:
// relays/<1-12>, band, antenna, antennas and txinhibit, retained, follow the panel's
// PropertiesChanged; relays/<n>/set, band/set and antenna/set are passed to its SetRelay,
// SelectBand and SelectAntenna, which take the path of a click. The panel may
// come and go at any time; the rig's topics never wait for it, and it is never started from here.
// Calls to the panel do not wait for its answer: a panel that hangs holds up nothing.
class PanelLink : public QObject
{
    Q_OBJECT
public:
    PanelLink(MqttLink *link, const QDBusConnection &bus, const QString &root, bool readOnly,
              LimitedWarnings &badInput, QObject *parent = nullptr);

    void start();
    // Subscribes to the request topics and publishes everything again: the broker may have lost it.
    void brokerConnected();
    // Carries out or refuses (with a line) a message on one of the panel's topics below the root.
    // False when the topic is not the panel's.
    bool handle(const QString &topic, const QByteArray &payload, bool retained);

    static QString serviceName() { return PanelClient::serviceName(); }

    // What the panel last showed, kept while it is away: whether one was ever read, its relay
    // captions (relay 1 first) and the antennas its band map row allows.
    bool seen() const { return m_seen; }
    QStringList labels() const { return m_labels; }
    QStringList antennas() const { return m_antennas.value_or(QStringList()); }

signals:
    // After each change of what the panel shows has been published.
    void changed();

private:
    void arrived();
    void absent(const QString &why);
    void take(const QStringList &names);
    void publish();
    void callPanel(const QString &topic, const PanelClient::Request &request);

    MqttLink *m_link;
    QString m_root;
    bool m_readOnly;
    LimitedWarnings &m_badInput;
    PanelClient m_panel;
    // Keeps the panel's absence to one line until it is back.
    TroubleNotice m_absent;
    // What the topics show: the panel's last word, kept while it is away.
    std::array<std::optional<bool>, 12> m_relays;
    std::optional<int> m_band;
    std::optional<QString> m_antenna;
    std::optional<QStringList> m_antennas;
    std::optional<bool> m_txInhibit;
    QStringList m_labels;
    bool m_seen = false;
    QHash<QString, QByteArray> m_published;
};
