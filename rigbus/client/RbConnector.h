// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "RbResult.h"
#include "Rigbus.h"

#include <QDBusConnection>
#include <QString>
#include <memory>

class RbMan;

// A connector of the Rigbus server. Every connector hands out the same shared RbMan, and the
// shared object lives as long as at least one connector does: keep the connector for as long as
// the RbMan is in use. The first create() on a bus starts the server through D-Bus activation.
class RbConnector
{
public:
    static RbResult<std::unique_ptr<RbConnector>> create(const QDBusConnection &bus = Rigbus::bus(),
                                                         int timeoutMs = -1);
    // A connector of the server that is `owner` (a unique bus name). Never starts a server: when
    // that one has gone, this fails.
    static RbResult<std::unique_ptr<RbConnector>> createAt(const QDBusConnection &bus, const QString &owner,
                                                           int timeoutMs = -1);
    // Releases the reference without waiting for the server.
    ~RbConnector();

    RbConnector(const RbConnector &) = delete;
    RbConnector &operator=(const RbConnector &) = delete;

    // The shared rig-state object; the returned RbMan holds one reference of its own.
    RbResult<std::unique_ptr<RbMan>> rbMan() const;

    // Releases the reference now and reports how that went; later calls fail.
    RbResult<void> Release();

    QString path() const { return m_path; }
    // The unique bus name of the server that made this connector; calls go there, never to a
    // server started later.
    QString service() const { return m_service; }
    QDBusConnection connection() const { return m_bus; }
    // Call timeout in milliseconds; -1 is the bus default (25 s).
    void setTimeout(int ms) { m_timeout = ms; }
    int timeout() const { return m_timeout; }

private:
    RbConnector(const QDBusConnection &bus, const QString &service, const QString &path, int timeoutMs);

    QDBusConnection m_bus;
    QString m_service;
    QString m_path;
    int m_timeout;
    bool m_released = false;
};
