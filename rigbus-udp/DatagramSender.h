// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "RadioInfo.h"

#include <IpEndpoint.h>
#include <QList>
#include <QUdpSocket>
#include <TroubleNotice.h>
#include <memory>
#include <vector>

// Sends each datagram to every target, from a socket of the target's own. Only the socket of a
// broadcast address (255.255.255.255, or the broadcast address of one of this host's networks)
// may broadcast: an operator who names a unicast address never floods the LAN by mistake.
// A target that cannot be reached is told once, and again only after it has worked meanwhile.
class DatagramSender
{
public:
    explicit DatagramSender(const QList<IpEndpoint> &targets);
    ~DatagramSender();
    DatagramSender(const DatagramSender &) = delete;
    DatagramSender &operator=(const DatagramSender &) = delete;

    // Binds the sockets; false, with the reason, when one cannot be had.
    bool open(QString *error);
    void send(const QByteArray &datagram);
    QStringList describe() const;

    // The broadcast addresses this host's networks have, and the limited broadcast.
    static bool isBroadcast(const QHostAddress &address);

private:
    struct Target
    {
        IpEndpoint endpoint;
        std::unique_ptr<QUdpSocket> socket;
        bool broadcast = false;
        TroubleNotice trouble;
    };
    std::vector<Target> m_targets;
};
