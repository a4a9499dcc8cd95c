// SPDX-License-Identifier: GPL-3.0-or-later
#include "DatagramSender.h"

#include "Log.h"

#include <QNetworkInterface>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>

// Sends one datagram to a fixed list of UDP targets. The constructor only stores the endpoints;
// open() must run before send(), because it gives each target its socket and decides through
// isBroadcast() whether that socket may broadcast. send() then tries the targets in list order,
// and a failure at one doesn't stop the others.
DatagramSender::DatagramSender(const QList<IpEndpoint> &targets)
{
    for (const IpEndpoint &endpoint : targets) {
        Target target;
        target.endpoint = endpoint;
        // Target holds a unique_ptr and so cannot be copied, only moved in.
        m_targets.push_back(std::move(target));
    }
}

DatagramSender::~DatagramSender() = default;

bool DatagramSender::isBroadcast(const QHostAddress &address)
{
    if (address.protocol() != QAbstractSocket::IPv4Protocol)
        return false; // IPv6 has no broadcast
    if (address == QHostAddress(QHostAddress::Broadcast))
        return true;
    // The interfaces are read afresh at each call, so the answer holds for the networks the host
    // has at that moment.
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &interface : interfaces) {
        for (const QNetworkAddressEntry &entry : interface.addressEntries()) {
            if (!entry.broadcast().isNull() && entry.broadcast() == address)
                return true;
        }
    }
    return false;
}

// Stops at the first target that fails: those before it keep their bound sockets, those after it
// have none, and send() skips them.
bool DatagramSender::open(QString *error)
{
    for (Target &target : m_targets) {
        target.socket = std::make_unique<QUdpSocket>();
        const bool v6 = target.endpoint.address.protocol() == QAbstractSocket::IPv6Protocol;
        // The socket must match the target's address family; port 0 lets the system choose the
        // source port. Binding also creates the descriptor that setsockopt needs below.
        if (!target.socket->bind(
                v6 ? QHostAddress(QHostAddress::AnyIPv6) : QHostAddress(QHostAddress::AnyIPv4), 0)) {
            if (error)
                *error = QStringLiteral("cannot open a socket to send to %1: %2")
                             .arg(target.endpoint.text(), target.socket->errorString());
            return false;
        }
        // Qt lets every UDP socket broadcast; only the one the operator pointed at a broadcast
        // address keeps that right.
        target.broadcast = isBroadcast(target.endpoint.address);
        const int on = target.broadcast ? 1 : 0;
        if (::setsockopt(int(target.socket->socketDescriptor()), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) !=
            0) {
            if (error)
                *error = QStringLiteral("cannot set SO_BROADCAST for %1: %2")
                             .arg(target.endpoint.text(), QString::fromLocal8Bit(strerror(errno)));
            return false;
        }
    }
    return true;
}

void DatagramSender::send(const QByteArray &datagram)
{
    for (Target &target : m_targets) {
        if (!target.socket)
            continue;
        // A UDP datagram goes out whole or not at all, so anything but the full size, such as -1,
        // counts as failure.
        const qint64 sent =
            target.socket->writeDatagram(datagram, target.endpoint.address, target.endpoint.port);
        if (sent == datagram.size()) {
            if (target.trouble.ends())
                qCInfo(lcUdp).noquote() << QStringLiteral("sending to %1 again").arg(target.endpoint.text());
        } else if (target.trouble.begins()) {
            qCWarning(lcUdp).noquote()
                << QStringLiteral("cannot send to %1: %2; trying again at the next one")
                       .arg(target.endpoint.text(), target.socket->errorString());
        }
    }
}

// The broadcast mark is set in open(); before that, a target is listed without it.
QStringList DatagramSender::describe() const
{
    QStringList texts;
    for (const Target &target : m_targets)
        texts << target.endpoint.text() + (target.broadcast ? QStringLiteral(" (broadcast)") : QString());
    return texts;
}
