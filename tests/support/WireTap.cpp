// SPDX-License-Identifier: GPL-3.0-or-later
#include "WireTap.h"

#include <QMutexLocker>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <memory>

// Relays TCP connections from a loopback port of its own to the target port and records the lines
// clients send; replies pass through unrecorded. The server and its sockets live in a worker
// thread's event loop, and starting blocks until that thread has published its port. The mutex
// guards the port, the ready flag and the recorded lines, which callers read and clear from other
// threads.
WireTap::WireTap(quint16 targetPort) : m_targetPort(targetPort) {}

WireTap::~WireTap()
{
    // The thread uses this object's members, so it has to finish before they are destroyed.
    quit();
    wait();
}

bool WireTap::start()
{
    // Held from before the thread starts until wait() releases it, so the wake-up cannot be
    // missed; the loop covers spurious ones.
    QMutexLocker lock(&m_mutex);
    QThread::start();
    while (!m_ready)
        m_started.wait(&m_mutex);
    return m_port != 0;
}

QByteArrayList WireTap::lines() const
{
    QMutexLocker lock(&m_mutex);
    return m_lines;
}

void WireTap::clear()
{
    QMutexLocker lock(&m_mutex);
    m_lines.clear();
}

void WireTap::keep(QByteArray &pending, const QByteArray &bytes)
{
    // Touched only by the relay thread, so it needs no lock. With "f\r\nF 14" pending, "f" is
    // recorded and "F 14" waits for its newline.
    pending += bytes;
    QMutexLocker lock(&m_mutex);
    qsizetype end = 0;
    while ((end = pending.indexOf('\n')) >= 0) {
        QByteArray line = pending.left(end);
        if (line.endsWith('\r'))
            line.chop(1);
        m_lines << line;
        pending.remove(0, end + 1);
    }
}

void WireTap::run()
{
    // Everything here lives in this thread and goes with its event loop.
    QTcpServer server;
    const bool listening = server.listen(QHostAddress::LocalHost, 0);
    {
        QMutexLocker lock(&m_mutex);
        // Port 0 reports failure; the wake-up follows in either case, or start() would block
        // forever.
        m_port = listening ? server.serverPort() : 0;
        m_ready = true;
        m_started.wakeAll();
    }
    if (!listening)
        return;

    QObject::connect(&server, &QTcpServer::newConnection, &server, [this, &server] {
        while (QTcpSocket *client = server.nextPendingConnection()) {
            auto *upstream = new QTcpSocket(client);
            // Both connections below copy the lambda, so the partial line is shared between them.
            auto pending = std::make_shared<QByteArray>();
            // What the client sends before the server is reached waits in the client's socket.
            const auto forward = [this, client, upstream, pending] {
                if (upstream->state() != QAbstractSocket::ConnectedState)
                    return;
                const QByteArray bytes = client->readAll();
                // Recorded before it is sent on, so a line is already in the list when its reply
                // arrives.
                keep(*pending, bytes);
                upstream->write(bytes);
            };
            QObject::connect(client, &QTcpSocket::readyRead, upstream, forward);
            QObject::connect(upstream, &QTcpSocket::connected, upstream, forward);
            QObject::connect(upstream, &QTcpSocket::readyRead, client,
                             [client, upstream] { client->write(upstream->readAll()); });
            // Either side gone: the other is closed too, as if there were no relay.
            QObject::connect(upstream, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
            // A refused connection never emits disconnected, so the error has to close the client.
            QObject::connect(upstream, &QTcpSocket::errorOccurred, client,
                             [client] { client->disconnectFromHost(); });
            QObject::connect(client, &QTcpSocket::disconnected, client, [client, upstream] {
                upstream->disconnectFromHost();
                // Deletes upstream too, as its child.
                client->deleteLater();
            });
            upstream->connectToHost(QHostAddress::LocalHost, m_targetPort);
        }
    });
    exec();
}
