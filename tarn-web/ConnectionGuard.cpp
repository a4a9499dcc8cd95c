// SPDX-License-Identifier: GPL-3.0-or-later
#include "ConnectionGuard.h"

#include "Log.h"

#include <LimitedWarnings.h>
#include <QAbstractHttpServer>
#include <QPointer>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A refused client may still be sending; its answer is read before the connection ends, but not
// for longer than this.
constexpr int kLingerMs = 2000;

QHostAddress plainAddress(const QHostAddress &address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4) : address;
}

QByteArray plainResponse(int status, const char *reason, const QByteArray &text)
{
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason +
           "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
           QByteArray::number(text.size()) + "\r\nConnection: close\r\nCache-Control: no-store\r\n\r\n" +
           text;
}

// Sends `response`, reads and drops whatever the client still sends, ends our side once the answer
// is out, and closes for good when the client does or the grace is over.
void answerAndClose(QTcpSocket *socket, const QByteArray &response)
{
    QObject::disconnect(socket, &QIODevice::readyRead, nullptr, nullptr);
    QObject::connect(socket, &QIODevice::readyRead, socket,
                     [socket] { socket->skip(socket->bytesAvailable()); });
    socket->skip(socket->bytesAvailable());
    const auto endSending = [socket] {
        if (socket->bytesToWrite() != 0)
            return;
        if (auto *tls = qobject_cast<QSslSocket *>(socket)) {
            if (tls->encryptedBytesToWrite() == 0)
                tls->disconnectFromHost();
        } else {
            ::shutdown(int(socket->socketDescriptor()), SHUT_WR);
        }
    };
    QObject::connect(socket, &QIODevice::bytesWritten, socket, endSending);
    QObject::connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
    QTimer::singleShot(kLingerMs, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
    socket->write(response);
    socket->flush();
    endSending();
}

} // namespace

// One connection: what it has sent so far, and the one timer that ends it when a stage lasts too
// long. A child of its socket, so that it goes with it whoever deletes the socket.
class ConnectionGuard::Watch : public QObject
{
public:
    Watch(ConnectionGuard *guard, QTcpSocket *socket, const QHostAddress &peer)
        : QObject(socket), m_guard(guard), m_limits(guard->m_limits), m_socket(socket), m_peer(peer),
          m_framer(m_limits.request)
    {
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this, &Watch::timedOut);
        m_timer.start(m_limits.headTimeoutMs);
    }
    ~Watch() override
    {
        if (m_guard)
            m_guard->forget(this);
    }

    const QHostAddress &peer() const { return m_peer; }
    void detach() { m_guard = nullptr; }
    // Whether closing it now costs nobody a request under way or an open page.
    bool evictable() const
    {
        return m_framer.stage() == RequestFramer::Stage::BetweenRequests ||
               m_framer.stage() == RequestFramer::Stage::Head;
    }
    void close(const QString &why)
    {
        if (!why.isEmpty() && m_guard)
            m_guard->m_warnings->warn(
                QStringLiteral("closed the connection from %1: %2").arg(m_peer.toString(), why));
        m_timer.stop();
        m_socket->abort();
        m_socket->deleteLater();
    }

    // Runs before the HTTP server reads: sees every byte first, and stops the server from reading
    // a request over a limit.
    void look()
    {
        const qint64 available = m_socket->bytesAvailable();
        if (available > m_examinedUnread) {
            const QByteArray unread = m_socket->peek(available);
            const RequestFramer::Stage before = m_framer.stage();
            const int completedBefore = m_framer.completed();
            m_framer.feed(QByteArrayView(unread).sliced(m_examinedUnread));
            m_examinedUnread = available;
            if (m_framer.stage() != before || m_framer.completed() != completedBefore)
                moved(before);
        }
    }
    // Runs after the HTTP server read: what it left unread has been looked at already.
    void afterServer() { m_examinedUnread = m_socket->bytesAvailable(); }

private:
    void moved(RequestFramer::Stage before)
    {
        const Limits &limits = m_limits;
        switch (m_framer.stage()) {
        case RequestFramer::Stage::Refused: {
            m_timer.stop();
            const RequestFramer::Refusal &refusal = m_framer.refusal();
            if (m_guard)
                m_guard->m_warnings->warn(QStringLiteral("refused a request from %1 (%2): %3")
                                              .arg(m_peer.toString())
                                              .arg(refusal.status)
                                              .arg(refusal.why));
            answerAndClose(m_socket, plainResponse(refusal.status, refusal.reason,
                                                   "refused: " + refusal.why.toUtf8() + '\n'));
            return;
        }
        case RequestFramer::Stage::Upgraded:
            // The page's WebSocket: it may be quiet for as long as the panel is.
            m_timer.stop();
            return;
        case RequestFramer::Stage::Head:
            // A request that starts on a fresh connection has had its time since the connection
            // began; one that follows another starts its clock now.
            if (before != RequestFramer::Stage::BetweenRequests || m_framer.completed() > 0)
                m_timer.start(limits.headTimeoutMs);
            return;
        case RequestFramer::Stage::Body:
            m_timer.start(limits.bodyTimeoutMs);
            return;
        case RequestFramer::Stage::BetweenRequests:
            m_timer.start(limits.idleTimeoutMs);
            return;
        }
    }

    void timedOut()
    {
        const Limits &limits = m_limits;
        switch (m_framer.stage()) {
        case RequestFramer::Stage::Head:
            close(QStringLiteral("no whole request head within %1 ms").arg(limits.headTimeoutMs));
            return;
        case RequestFramer::Stage::Body:
            close(QStringLiteral("no whole request body within %1 ms").arg(limits.bodyTimeoutMs));
            return;
        case RequestFramer::Stage::BetweenRequests:
            if (m_framer.completed() == 0)
                close(QStringLiteral("no request within %1 ms").arg(limits.headTimeoutMs));
            else
                close(QString()); // kept alive and unused: as browsers expect
            return;
        case RequestFramer::Stage::Upgraded:
        case RequestFramer::Stage::Refused:
            return;
        }
    }

    ConnectionGuard *m_guard;
    const Limits m_limits;
    QTcpSocket *m_socket;
    QHostAddress m_peer;
    RequestFramer m_framer;
    QTimer m_timer;
    qint64 m_examinedUnread = 0;
};

ConnectionGuard::ConnectionGuard(const Limits &limits, LimitedWarnings *warnings, QObject *parent)
    : QTcpServer(parent), m_limits(limits), m_warnings(warnings)
{
}

ConnectionGuard::~ConnectionGuard()
{
    // The sockets may outlive this (a WebSocket's belongs to its page).
    for (Watch *watch : std::as_const(m_watches))
        watch->detach();
}

void ConnectionGuard::serve(QAbstractHttpServer *server)
{
    server->bind(this);
    // After the HTTP server's own handler, so that it has taken the new connections by then.
    connect(this, &QTcpServer::newConnection, this, &ConnectionGuard::adoptHandedOver);
}

bool ConnectionGuard::makeRoomFor(const QHostAddress &peer)
{
    if (m_perAddress.value(peer) >= m_limits.maxPerAddress) {
        m_warnings->warn(QStringLiteral("refused a connection from %1: %2 are open from there already")
                             .arg(peer.toString())
                             .arg(m_limits.maxPerAddress));
        return false;
    }
    if (m_watches.size() < m_limits.maxConnections)
        return true;
    // Full: the connection that has waited longest without a request under way makes room, so
    // that idle and slow connections cannot keep a page from loading.
    for (Watch *watch : std::as_const(m_watches)) {
        if (watch->evictable()) {
            m_warnings->warn(QStringLiteral("closed the connection from %1 for a new one: %2 are open")
                                 .arg(watch->peer().toString())
                                 .arg(m_limits.maxConnections));
            forget(watch);
            watch->detach();
            watch->close(QString());
            return true;
        }
    }
    m_warnings->warn(
        QStringLiteral("refused a connection from %1: %2 are open, each with a request under way")
            .arg(peer.toString())
            .arg(m_limits.maxConnections));
    return false;
}

void ConnectionGuard::incomingConnection(qintptr handle)
{
    QTcpSocket *socket = m_tls ? new QSslSocket(this) : new QTcpSocket(this);
    if (!socket->setSocketDescriptor(handle)) {
        ::close(int(handle));
        delete socket;
        return;
    }
    const QHostAddress peer = plainAddress(socket->peerAddress());
    if (!makeRoomFor(peer)) {
        socket->write(plainResponse(503, "Service Unavailable", "too many connections; try again later\n"));
        socket->flush();
        socket->abort();
        delete socket;
        return;
    }
    // Room for the largest request the framer lets through, so that the HTTP server can hold one
    // whole while it reads it; no more is taken from the kernel until it has.
    socket->setReadBufferSize(m_limits.request.maxHeadBytes + m_limits.request.maxBodyBytes + 4096);
    auto *watch = new Watch(this, socket, peer);
    m_watches.append(watch);
    ++m_perAddress[peer];
    // First of all readyRead handlers: the HTTP server's comes when it takes the connection.
    connect(socket, &QIODevice::readyRead, watch, &Watch::look);
    if (auto *tls = qobject_cast<QSslSocket *>(socket)) {
        tls->setSslConfiguration(*m_tls);
        tls->startServerEncryption();
    }
    m_handedOver.append(watch);
    addPendingConnection(socket);
    qCDebug(lcWeb).noquote()
        << QStringLiteral("connection from %1 (%2 open)").arg(peer.toString()).arg(m_watches.size());
}

void ConnectionGuard::adoptHandedOver()
{
    for (Watch *watch : std::exchange(m_handedOver, {})) {
        auto *socket = static_cast<QTcpSocket *>(watch->parent());
        connect(socket, &QIODevice::readyRead, watch, &Watch::afterServer);
    }
}

void ConnectionGuard::forget(Watch *watch)
{
    if (!m_watches.removeOne(watch))
        return;
    m_handedOver.removeOne(watch);
    const auto it = m_perAddress.find(watch->peer());
    if (it != m_perAddress.end() && --*it <= 0)
        m_perAddress.erase(it);
    qCDebug(lcWeb).noquote() << QStringLiteral("connection from %1 gone (%2 open)")
                                    .arg(watch->peer().toString())
                                    .arg(m_watches.size());
}
