// SPDX-License-Identifier: GPL-3.0-or-later
#include "IpEndpoint.h"

// Converts an endpoint to ADDRESS:PORT text and back; parsing splits off the port first, then
// checks address and port in turn, and the first failure ends it with a reason.
QString IpEndpoint::text() const
{
    if (address.protocol() == QAbstractSocket::IPv6Protocol)
        return QStringLiteral("[%1]:%2").arg(address.toString()).arg(port);
    return QStringLiteral("%1:%2").arg(address.toString()).arg(port);
}

std::optional<IpEndpoint> parseIpEndpoint(const QString &text, QString *why)
{
    const auto refuse = [&](const QString &reason) -> std::optional<IpEndpoint> {
        if (why)
            *why = reason;
        return std::nullopt;
    };
    // The last colon ends the address, so "[::1]:4534" splits into "[::1]" and "4534"; -1 (no
    // colon) and 0 (nothing before it) are both refused.
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0)
        return refuse(QStringLiteral("\"%1\" is not ADDRESS:PORT").arg(text));
    QString host = text.left(colon);
    const bool bracketed = host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']'));
    if (bracketed)
        host = host.mid(1, host.size() - 2);
    else if (host.contains(QLatin1Char(':')))
        return refuse(QStringLiteral("\"%1\": an IPv6 address goes in brackets, as in [::1]:PORT").arg(text));
    IpEndpoint endpoint;
    if (!endpoint.address.setAddress(host) ||
        (endpoint.address.protocol() == QAbstractSocket::IPv6Protocol) != bracketed)
        return refuse(QStringLiteral("\"%1\" is no IP address").arg(host));
    bool ok = false;
    const uint port = text.mid(colon + 1).toUInt(&ok);
    // Checked before narrowing, since 65536 would wrap to 0, which is a valid port here; an empty
    // port already fails the conversion.
    if (!ok || port > 65535)
        return refuse(QStringLiteral("\"%1\" is no port number").arg(text.mid(colon + 1)));
    endpoint.port = quint16(port);
    return endpoint;
}
