// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "RequestFramer.h"

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QSslConfiguration>
#include <QTcpServer>
#include <optional>

class LimitedWarnings;
class QAbstractHttpServer;

// The listening socket in front of Qt's HTTP server. Qt's server reads a request whole before any
// handler sees it, and keeps a connection for as long as the client likes; this one decides first.
// It caps connections per process and per address, watches the bytes of every connection before
// the HTTP server reads them (RequestFramer), answers a request over a limit itself and closes the
// connection, and closes connections that are slow to send a request or idle between requests. A
// connection that became a WebSocket is the page's own and is left alone.
//
// Threading: the GUI thread's event loop; every socket lives there too.
class ConnectionGuard : public QTcpServer
{
    Q_OBJECT
public:
    struct Limits
    {
        int maxConnections = 256; // under the 1024 files a process may open by default
        // A browser opens six or so per page; one machine may show the page in many tabs and
        // programs (as many as the 100 pages allowed).
        int maxPerAddress = 128;
        int headTimeoutMs = 5000;  // from a connection's start, or a request's first byte, to its head's end
        int bodyTimeoutMs = 10000; // from the head's end to the body's
        int idleTimeoutMs = 15000; // between requests on a connection kept alive
        RequestFramer::Limits request;
    };

    ConnectionGuard(const Limits &limits, LimitedWarnings *warnings, QObject *parent = nullptr);
    ~ConnectionGuard() override;

    // Encrypts every connection with this configuration (HTTPS).
    void useTls(const QSslConfiguration &configuration) { m_tls = configuration; }
    // Hands every connection that passes to `server`; call once, after listen().
    void serve(QAbstractHttpServer *server);

    int connectionCount() const { return int(m_watches.size()); }

protected:
    void incomingConnection(qintptr handle) override;

private:
    class Watch;
    friend class Watch;

    bool makeRoomFor(const QHostAddress &peer);
    void adoptHandedOver();
    void forget(Watch *watch);

    Limits m_limits;
    LimitedWarnings *m_warnings;
    std::optional<QSslConfiguration> m_tls;
    QList<Watch *> m_watches; // oldest first
    QHash<QHostAddress, int> m_perAddress;
    QList<Watch *> m_handedOver; // to the HTTP server, which has not taken them yet
};
