// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Log.h"

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QHash>
#include <QObject>
#include <QVariantMap>
#include <TroubleNotice.h>
#include <array>
#include <optional>

class MqttLink;
class QDBusError;

// The station's relay panel (Tarn_Relays, org.tarn.Relays on the same bus as Rigbus) on the broker:
// relays/<1-12> and band, retained, follow the panel's PropertiesChanged; relays/<n>/set and
// band/set are passed to its SetRelay and SelectBand, which take the path of a click. The panel may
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

    static QString serviceName() { return QStringLiteral("org.tarn.Relays"); }

private slots:
    void propertiesChanged(const QString &interface, const QVariantMap &changed,
                           const QStringList &invalidated);

private:
    void readAll();
    void gone();
    void take(const QVariantMap &values);
    void publish();
    void callPanel(const QString &topic, const QString &method, const QVariantList &args);

    MqttLink *m_link;
    QDBusConnection m_bus;
    QString m_root;
    bool m_readOnly;
    LimitedWarnings &m_badInput;
    QDBusServiceWatcher m_watcher;
    // Whether the panel owned its name when last heard of; `m_absent` keeps its absence to
    // one line until it is back.
    bool m_present = false;
    TroubleNotice m_absent;
    std::array<std::optional<bool>, 12> m_relays;
    std::optional<int> m_band;
    QHash<QString, QByteArray> m_published;
};
