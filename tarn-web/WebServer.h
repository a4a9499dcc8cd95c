// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Access.h"
#include "ConnectionGuard.h"
#include "Log.h"

#include <QAbstractHttpServer>
#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QSslCertificate>
#include <QSslKey>
#include <QTimer>

class PanelFollower;
class RigFollower;
class QWebSocket;

// The page, its two files and one WebSocket per open page. Every request passes Access first.
// Each change of the panel or the rig goes to every page as one push; a page's clicks go to the
// panel's bus methods. A page that stops reading, floods or sends junk is dropped or ignored without
// holding up the others.
class WebServer : public QAbstractHttpServer
{
    Q_OBJECT
public:
    struct Options
    {
        QHostAddress address = QHostAddress::LocalHost;
        quint16 port = 8734;
        QByteArray token;
        bool tokenRequired = false;
        bool tls = false;
        QSslCertificate certificate;
        QSslKey key;
        int maxClients = 100;
        // A page whose unread pushes pass this is dropped: it never reads, or its link is dead.
        qint64 maxBacklogBytes = 256 * 1024;
        qint64 maxMessageBytes = 4096;
        int maxMessagesPerSecond = 50;
        // Connections and requests, before any request is read whole.
        ConnectionGuard::Limits connections;
    };

    WebServer(PanelFollower *panel, RigFollower *rig, const Options &options, QObject *parent = nullptr);
    ~WebServer() override;

    // The port listened on (the one chosen when asked for 0), or 0 when the address cannot be had.
    quint16 start();
    int clientCount() const { return int(m_clients.size()); }
    int connectionCount() const { return m_guard ? m_guard->connectionCount() : 0; }

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    struct Client
    {
        QElapsedTimer window;
        int messages = 0;
    };

    void acceptWebSockets();
    void admit(QWebSocket *socket);
    void received(QWebSocket *socket, const QString &message);
    void scheduleBroadcast();
    void broadcast();
    void refuse(const QHostAddress &peer, const QString &what, Access::Verdict verdict);

    PanelFollower *m_panel;
    RigFollower *m_rig;
    Options m_options;
    Access m_access;
    QHash<QWebSocket *, Client> m_clients;
    QTimer m_broadcastTimer;
    LimitedWarnings m_warnings;
    ConnectionGuard *m_guard = nullptr;
};
