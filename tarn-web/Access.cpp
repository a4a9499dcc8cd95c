// SPDX-License-Identifier: GPL-3.0-or-later
#include "Access.h"

#include <QList>
#include <QUrl>

namespace {

// Decides from header values alone whether a request may pass, and keeps a per-peer count of
// refusals between calls. A request runs through check(): first the refusal limit, then either the
// token (query or cookie) or the Host name, then the Origin for WebSockets. With a token required,
// a refusal at the later steps is counted and feeds the limit for the next request. The verdict
// then maps to an HTTP status and a text.
bool isLoopbackName(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    // QHostAddress parses literals and resolves no names, so any name but localhost gives a null
    // address and is turned down.
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

} // namespace

// Splits "[::1]:8080" into host "::1" and port 8080. A bare "::1" fails, since the host left of
// its last colon still holds a colon. On failure the result may be half filled, so look at ok
// first.
HostPort HostPort::parse(const QString &text, bool *ok)
{
    HostPort result;
    bool good = !text.isEmpty();
    QString rest = text;
    if (rest.startsWith(QLatin1Char('['))) {
        const qsizetype close = rest.indexOf(QLatin1Char(']'));
        good = good && close > 1;
        result.host = rest.mid(1, close - 1);
        rest = close > 0 ? rest.mid(close + 1) : QString();
        if (!rest.isEmpty() && !rest.startsWith(QLatin1Char(':')))
            good = false;
    } else {
        const qsizetype colon = rest.lastIndexOf(QLatin1Char(':'));
        result.host = colon < 0 ? rest : rest.left(colon);
        rest = colon < 0 ? QString() : rest.mid(colon);
        good = good && !result.host.isEmpty() && !result.host.contains(QLatin1Char(':'));
    }
    if (good && !rest.isEmpty()) {
        bool portOk = false;
        result.port = rest.mid(1).toInt(&portOk);
        // toInt() takes a leading plus sign, so "+80" has to be ruled out separately. A colon with
        // nothing after it fails the conversion.
        good =
            portOk && result.port >= 0 && result.port <= 65535 && !rest.mid(1).startsWith(QLatin1Char('+'));
    }
    if (ok)
        *ok = good;
    return result;
}

Access::Access(bool tokenRequired, const QByteArray &token, bool tls, quint16 port)
    : m_tokenRequired(tokenRequired), m_token(token), m_tls(tls), m_port(port)
{
}

bool Access::tokenNeededFor(const QHostAddress &listenAddress)
{
    return !listenAddress.isLoopback();
}

bool Access::sameSecret(const QByteArray &a, const QByteArray &b)
{
    // Only the length may show: the token's length is no secret.
    if (a.size() != b.size() || a.isEmpty())
        return false;
    // Differing bits are gathered with OR, so a later equal byte cannot clear an earlier mismatch.
    unsigned char difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

QByteArray Access::cookieName() const
{
    return "tarn-web-" + QByteArray::number(m_port);
}

QByteArray Access::setCookieHeader() const
{
    QByteArray header = cookieName() + '=' + m_token + "; Path=/; HttpOnly; SameSite=Strict";
    // Browsers do not send a Secure cookie back over plain http, so it is set only with TLS.
    if (m_tls)
        header += "; Secure";
    return header;
}

QByteArray Access::cookieToken(const QByteArray &cookieHeader) const
{
    // The "=" belongs to the match: without it, port 80 would also accept the cookie of port 8080.
    const QByteArray name = cookieName() + '=';
    for (QByteArray part : cookieHeader.split(';')) {
        part = part.trimmed();
        if (part.startsWith(name))
            return part.mid(name.size());
    }
    return {};
}

bool Access::originIsSelf(const QByteArray &origin, const QByteArray &host) const
{
    const QUrl url(QString::fromLatin1(origin), QUrl::StrictMode);
    const QString scheme = m_tls ? QStringLiteral("https") : QStringLiteral("http");
    // An Origin has a scheme, host and optional port but no path; the literal "null" fails here
    // for want of a scheme.
    if (!url.isValid() || url.scheme() != scheme || !url.path().isEmpty())
        return false;
    bool ok = false;
    const HostPort self = HostPort::parse(QString::fromLatin1(host), &ok);
    if (!ok)
        return false;
    const int defaultPort = m_tls ? 443 : 80;
    const int selfPort = self.port ? self.port : defaultPort;
    return url.host().compare(self.host, Qt::CaseInsensitive) == 0 && url.port(defaultPort) == selfPort;
}

bool Access::limited(const QHostAddress &peer)
{
    const auto it = m_refusals.find(peer.toString());
    if (it == m_refusals.end())
        return false;
    // The window runs from the first refusal in it and is not extended by later ones.
    if (it->since.elapsed() >= kRefusalWindowMs) {
        m_refusals.erase(it);
        return false;
    }
    return it->count >= kRefusalBurst;
}

void Access::refused(const QHostAddress &peer)
{
    // Many addresses (a scan) must not grow the table without end: old windows go first.
    if (m_refusals.size() > 4096) {
        for (auto it = m_refusals.begin(); it != m_refusals.end();)
            it = it->since.elapsed() >= kRefusalWindowMs ? m_refusals.erase(it) : std::next(it);
    }
    // If dropping old windows was not enough, all counts start afresh, which bounds the table.
    if (m_refusals.size() > 4096)
        m_refusals.clear();
    // A new peer gets a zero count and an unstarted timer, started just once per window.
    Refusals &entry = m_refusals[peer.toString()];
    if (!entry.since.isValid())
        entry.since.start();
    ++entry.count;
}

// With a token required, ten refusals get their own verdicts; the eleventh request within the
// window gets TooMany, even with the right token, and is not counted itself.
Access::Verdict Access::check(const Request &request, bool webSocket)
{
    // Limiting is there against guessing the token. Without one there is nothing to guess, and a
    // hostile page in the operator's own browser must not be able to lock the operator out.
    if (m_tokenRequired && limited(request.peer))
        return Verdict::TooMany;
    Verdict verdict = Verdict::Allowed;
    if (m_tokenRequired) {
        // A query token takes precedence: a wrong one is refused even when the cookie is right.
        QByteArray given = request.queryToken.toLatin1();
        if (given.isEmpty())
            given = cookieToken(request.cookie);
        if (given.isEmpty())
            verdict = Verdict::NoToken;
        else if (!sameSecret(given, m_token))
            verdict = Verdict::WrongToken;
    } else {
        bool ok = false;
        const HostPort host = HostPort::parse(QString::fromLatin1(request.host), &ok);
        if (!ok || !isLoopbackName(host.host))
            verdict = Verdict::WrongHost;
    }
    // Programs other than browsers send no Origin and cannot be lured by a web page.
    if (verdict == Verdict::Allowed && webSocket && !request.origin.isEmpty() &&
        !originIsSelf(request.origin, request.host))
        verdict = Verdict::WrongOrigin;
    // An Origin mismatch counts too, although the token was right.
    if (verdict != Verdict::Allowed && m_tokenRequired)
        refused(request.peer);
    return verdict;
}

int Access::httpStatus(Verdict verdict)
{
    switch (verdict) {
    case Verdict::Allowed:
        return 200;
    case Verdict::NoToken:
        return 401;
    case Verdict::WrongToken:
    case Verdict::WrongHost:
    case Verdict::WrongOrigin:
        return 403;
    case Verdict::TooMany:
        return 429;
    }
    return 403;
}

QString Access::reason(Verdict verdict)
{
    switch (verdict) {
    case Verdict::Allowed:
        return {};
    case Verdict::NoToken:
        return QStringLiteral("a token is needed: open the address that tarn-web --show-url prints");
    case Verdict::WrongToken:
        return QStringLiteral("wrong token");
    case Verdict::WrongHost:
        return QStringLiteral("this server answers only to a loopback name (localhost, 127.0.0.1, [::1])");
    case Verdict::WrongOrigin:
        return QStringLiteral("the request came from another site's page");
    case Verdict::TooMany:
        return QStringLiteral("too many refused requests from this address; wait a minute");
    }
    return {};
}
