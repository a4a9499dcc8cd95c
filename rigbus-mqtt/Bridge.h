// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Log.h"

#include <QDBusConnection>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QQueue>
#include <QTimer>
#include <RbMan.h>
#include <RbManListener.h>
#include <RigbusSession.h>
#include <memory>

class DiscoveryLink;
class MqttLink;
class PanelLink;

// Rigbus on one side, the broker on the other.
//
// Station: publishes the record's values (retained, only changes, each property at most once per
// minPublishMs with its newest value always sent in the end), the whole record as one JSON object
// under the same rule, and the events it hears, and carries
// out what arrives on rig/<Property>/set and rig/<Command>/call unless read-only. The relay panel's
// relays/ and band topics are PanelLink's.
//
// Station: also says it is alive on `heartbeat` every heartbeatMs (not retained; the payload is the
// interval in ms).
//
// Station, with haDiscoveryPrefix: Home Assistant's discovery configs too (DiscoveryLink).
//
// Remote: mirrors the station's retained rig/<Property> values into the local Rigbus, keeps CAT at
// 0 while the station is not online or has not been heard for silentBeats heartbeats, and forwards
// the commands local programs call to the station. A station that falls silent while the broker
// still says online means a link on the way went silent: the remote then connects to the broker
// afresh, so that it is back as soon as the link is.
// It never publishes values, and the property writes it makes raise no events, so nothing that
// came from the broker goes back to it. The station's relay panel is not mirrored.
class Bridge : public QObject, private RbManNamedListener
{
    Q_OBJECT
public:
    enum class Role { Station, Remote };
    struct Options
    {
        Role role = Role::Station;
        QString prefix = QStringLiteral("rigbus");
        QString station;
        bool readOnly = false;
        int pollMs = 1000; // full reads beside the change signals
        int minPublishMs = 100;
        int callTimeoutMs = 2000;
        int firstRetryMs = 1000;
        int maxRetryMs = 30000;
        int maxInbox = 1000;
        int heartbeatMs = 1000;
        int silentBeats = 5;
        // Station: Home Assistant's discovery prefix; empty: no discovery configs.
        QString haDiscoveryPrefix;
    };

    Bridge(MqttLink *link, const QDBusConnection &bus, const Options &options, QObject *parent = nullptr);
    ~Bridge() override;

    // <prefix>/<station>/
    QString root() const { return m_root; }
    static QString statusTopic(const QString &prefix, const QString &station);

    void start();
    // Station: says offline; remote: CAT 0. Then lets go of Rigbus.
    void shutdown();

private:
    struct Incoming
    {
        QString topic;
        QByteArray payload;
        bool retained;
        qsizetype size;
    };

    // Rigbus
    void attached();
    void detached();
    bool write(const QString &name, const QVariant &value);
    // Several fields in one call to Rigbus: a local reader never sees half of the station's change.
    bool writeWhole(const QVariantMap &values);
    void mirrorRecord(const QByteArray &payload);

    // Broker
    void mqttConnected();
    void mqttDisconnected();
    void received(const QString &topic, const QByteArray &payload, bool retained, qsizetype size);
    void drain();
    void handle(const Incoming &message);

    // Station
    void recordValues(const QVariantMap &values);
    void publishChanges();
    void applySet(const QString &property, const QByteArray &payload);
    void applyCall(const QString &command, const QByteArray &payload);

    // Remote
    void mirror(const QString &property, const QByteArray &payload);
    void stationStatus(const QByteArray &payload);
    void heardStation(const QString &topic, const QByteArray &payload);
    void stationSilent();
    void writeMirror();
    void writeCat();

    void event(const QString &name) override;

    MqttLink *m_link;
    QDBusConnection m_bus;
    Options m_options;
    QString m_root;
    RigbusSession m_session;
    // Beside the change signals, the whole record is read now and then (station).
    QTimer m_backstop;

    QQueue<Incoming> m_inbox;
    bool m_draining = false;
    int m_dropped = 0;
    LimitedWarnings m_badInput{lcMqtt,
                               QStringLiteral("%1 more bad messages were ignored without a line each")};
    // Station only.
    std::unique_ptr<PanelLink> m_panel;
    std::unique_ptr<DiscoveryLink> m_discovery;

    // Station: the record as last read, what the broker holds of it, and when each was sent.
    QVariantMap m_current;
    QHash<QString, QByteArray> m_published;
    QHash<QString, qint64> m_sentAt;
    QByteArray m_publishedRecord; // rig: the whole record as one JSON object
    qint64 m_recordSentAt = -1;
    QElapsedTimer m_clock;
    QTimer m_flushTimer;
    QTimer m_heartbeatTimer;

    // Remote: the station's values as received, whether it is online, and what this bridge wrote.
    QHash<QString, QVariant> m_mirror;
    bool m_stationSendsRecord = false;
    bool m_stationOnline = false;
    // What the station's heartbeat says its interval is; 0 while none came (a station that sends
    // none is never taken for silent).
    int m_stationBeatMs = 0;
    bool m_stationSilent = false;
    QTimer m_silenceTimer;
    QHash<QString, QByteArray> m_written;
};
