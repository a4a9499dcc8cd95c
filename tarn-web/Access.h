// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QString>

// Who may use the page and its WebSocket. Pure: it sees header values, never a socket.
//
// Listening on loopback only, nobody else can reach the port, so no token is asked; the Host must
// then name loopback too, or a web site whose name the attacker points at 127.0.0.1 could read the
// page from the operator's own browser. Listening anywhere else, every request carries the token, in
// its cookie or as ?token=. A browser's WebSocket also carries an Origin, which must be this very
// server: another site's page in the same browser would send the cookie along.
class Access
{
public:
    enum class Verdict {
        Allowed,
        NoToken,     // 401: ask for the URL with the token
        WrongToken,  // 403
        WrongHost,   // 403: a name that is not this machine's loopback
        WrongOrigin, // 403: a page of another site
        TooMany,     // 429: this address was refused too often lately
    };

    struct Request
    {
        QHostAddress peer;
        QByteArray host;   // Host header
        QByteArray origin; // Origin header, empty when the client sent none
        QByteArray cookie; // Cookie header
        QString queryToken;
    };

    Access(bool tokenRequired, const QByteArray &token, bool tls, quint16 port);

    static bool tokenNeededFor(const QHostAddress &listenAddress);
    // Compares without an early exit, so that the time taken tells nothing of how much matched.
    static bool sameSecret(const QByteArray &a, const QByteArray &b);

    bool tokenRequired() const { return m_tokenRequired; }
    // The cookie that carries the token, per port: two servers on one host keep theirs apart.
    QByteArray cookieName() const;
    QByteArray setCookieHeader() const;

    // Decides, and counts a refusal against the peer.
    Verdict check(const Request &request, bool webSocket);
    static int httpStatus(Verdict verdict);
    static QString reason(Verdict verdict);

    // With a token, a peer is refused without looking after this many refusals in one window.
    static constexpr int kRefusalBurst = 10;
    static constexpr qint64 kRefusalWindowMs = 60000;

private:
    bool originIsSelf(const QByteArray &origin, const QByteArray &host) const;
    bool limited(const QHostAddress &peer);
    void refused(const QHostAddress &peer);
    QByteArray cookieToken(const QByteArray &cookieHeader) const;

    struct Refusals
    {
        int count = 0;
        QElapsedTimer since;
    };

    bool m_tokenRequired;
    QByteArray m_token;
    bool m_tls;
    quint16 m_port;
    QHash<QString, Refusals> m_refusals;
};

// "host:port" and "[v6]:port" as written in Host and --listen; the port is 0 when absent.
struct HostPort
{
    QString host;
    int port = 0;
    static HostPort parse(const QString &text, bool *ok = nullptr);
};
