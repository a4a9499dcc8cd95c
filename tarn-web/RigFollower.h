// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "WebProtocol.h"

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QObject>
#include <QTimer>
#include <QVariantMap>
#include <TroubleNotice.h>
#include <memory>

class RbConnector;
class RbMan;

// The rig as Rigbus's record holds it: follows PropertiesChanged and reads the whole record now and
// then besides. It holds a connector like every client, so the record lives while the page is open
// even without the panel; when Rigbus goes, it says so and binds again, at most every maxRetryMs.
class RigFollower : public QObject
{
    Q_OBJECT
public:
    struct Options
    {
        int backstopMs = 2000;
        int callTimeoutMs = 2000;
        int firstRetryMs = 500;
        int maxRetryMs = 10000;
    };
    RigFollower(const QDBusConnection &bus, const Options &options, QObject *parent = nullptr);
    ~RigFollower() override;

    void start();
    // Lets go of Rigbus for good.
    void stop();
    const WebProtocol::Rig &state() const { return m_state; }

signals:
    void changed();

private slots:
    void propertiesChanged(const QString &interface, const QVariantMap &changed,
                           const QStringList &invalidated);

private:
    void attach();
    void detach(const QString &why);
    void readAll();
    // Emits changed() when a field the page shows changed; true then.
    bool take(const QVariantMap &values);

    QDBusConnection m_bus;
    Options m_options;
    int m_retryMs;
    QTimer m_retryTimer;
    QTimer m_backstop;
    QDBusServiceWatcher m_watcher;
    std::unique_ptr<RbConnector> m_connector;
    std::unique_ptr<RbMan> m_man;
    WebProtocol::Rig m_state;
    TroubleNotice m_trouble;
    bool m_stopped = false;
    quint64 m_generation = 0;
};
