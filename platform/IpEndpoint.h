// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QHostAddress>
#include <QString>
#include <optional>

// An IP address and a port, as the programs' --listen and --send options take them: ADDRESS:PORT
// with an IPv4 address, or an IPv6 one in brackets ([::1]:4534). No host names: what is bound or
// sent to is exactly what the operator wrote, and never depends on a resolver.
struct IpEndpoint
{
    QHostAddress address;
    quint16 port = 0;
    // As parseIpEndpoint() takes it.
    QString text() const;
};

// The endpoint `text` names, or none with the reason in words. Port 0 is taken (a free port, for
// a listener); an IPv6 address without brackets is refused, since its last group could be the port.
std::optional<IpEndpoint> parseIpEndpoint(const QString &text, QString *why = nullptr);
