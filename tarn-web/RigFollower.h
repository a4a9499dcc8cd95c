// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "WebProtocol.h"

#include <QDBusConnection>
#include <QObject>
#include <QTimer>
#include <QVariantMap>
#include <RigbusSession.h>

// The rig as Rigbus's record holds it, for the page: the fields it shows, followed through a
// RigbusSession (PropertiesChanged), with the whole record read now and then besides. The session
// holds a connector like every client, so the record lives while the page is open even without the
// panel; when Rigbus goes, the page is told and the session binds again, at most every maxRetryMs.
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

private:
    void attached();
    void detached();
    // Emits changed() when a field the page shows changed; true then.
    bool take(const QVariantMap &values);

    RigbusSession m_session;
    QTimer m_backstop;
    WebProtocol::Rig m_state;
};
