// SPDX-License-Identifier: GPL-3.0-or-later
#include "WebServer.h"

#include "PanelFollower.h"
#include "RigFollower.h"
#include "WebProtocol.h"

#include <QFile>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QPointer>
#include <QTcpSocket>
#include <QWebSocket>

namespace {

using Status = QHttpServerResponder::StatusCode;

struct Asset
{
    const char *path;
    const char *resource;
    const char *type;
};

const Asset kAssets[] = {
    {"/", ":/tarn-web/index.html", "text/html; charset=utf-8"},
    {"/app.js", ":/tarn-web/app.js", "text/javascript; charset=utf-8"},
    {"/app.css", ":/tarn-web/app.css", "text/css; charset=utf-8"},
    {"/icon.svg", ":/tarn-web/icon.svg", "image/svg+xml"},
};

const QString kSocketPath = QStringLiteral("/ws");

QByteArray header(const QHttpServerRequest &request, const QByteArray &name)
{
    for (const auto &[key, value] : request.headers()) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

using Header = QPair<QByteArray, QByteArray>;
using Headers = QList<Header>;

void send(QHttpServerResponder &responder, Status status, const Headers &headers, const QByteArray &body,
          bool withBody = true)
{
    responder.writeStatusLine(status);
    for (const auto &[key, value] : headers)
        responder.writeHeader(key, value);
    // Nothing here is for a cache, a frame of another site or a guessed type.
    responder.writeHeader("Cache-Control", "no-store");
    responder.writeHeader("X-Content-Type-Options", "nosniff");
    responder.writeHeader("X-Frame-Options", "DENY");
    responder.writeHeader("Referrer-Policy", "no-referrer");
    responder.writeHeader("Content-Length", QByteArray::number(withBody ? body.size() : 0));
    responder.writeBody(withBody ? body : QByteArray());
}

void sendText(QHttpServerResponder &responder, Status status, const QString &text)
{
    send(responder, status, {{"Content-Type", "text/plain; charset=utf-8"}}, text.toUtf8() + '\n');
}

} // namespace

// The page's files are built into the library; a static library's resources need a call that keeps
// them from being dropped at link time. Outside any namespace, as the macro requires.
static void initResources()
{
    Q_INIT_RESOURCE(tarnweb);
}

WebServer::WebServer(PanelFollower *panel, RigFollower *rig, const Options &options, QObject *parent)
    : QAbstractHttpServer(parent), m_panel(panel), m_rig(rig), m_options(options),
      m_access(options.tokenRequired, options.token, options.tls, options.port),
      m_warnings(lcWeb, QStringLiteral("%1 more were refused or ignored without a line each"))
{
    initResources();
    m_broadcastTimer.setSingleShot(true);
    m_broadcastTimer.setInterval(0);
    connect(&m_broadcastTimer, &QTimer::timeout, this, &WebServer::broadcast);
    connect(m_panel, &PanelFollower::changed, this, &WebServer::scheduleBroadcast);
    connect(m_rig, &RigFollower::changed, this, &WebServer::scheduleBroadcast);
    connect(this, &QAbstractHttpServer::newWebSocketConnection, this, &WebServer::acceptWebSockets);
}

WebServer::~WebServer()
{
    for (auto it = m_clients.keyBegin(); it != m_clients.keyEnd(); ++it) {
        (*it)->disconnect(this);
        delete *it;
    }
}

quint16 WebServer::start()
{
    // Qt's own listen() would hand every connection straight to the HTTP server, which reads a
    // request whole, however large, and keeps a connection for as long as the client likes.
    auto guard = std::make_unique<ConnectionGuard>(m_options.connections, &m_warnings);
    if (m_options.tls) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificate(m_options.certificate);
        tls.setPrivateKey(m_options.key);
        tls.setProtocol(QSsl::SecureProtocols);
        guard->useTls(tls);
    }
    // Connections a burst brings wait in the kernel's queue rather than being dropped there: the
    // guard decides which to keep.
    guard->setListenBacklogSize(1024);
    if (!guard->listen(m_options.address, m_options.port))
        return 0;
    const quint16 port = guard->serverPort();
    m_guard = guard.release();
    m_guard->serve(this);
    if (m_options.port == 0) {
        // Asked for any port: the cookie's name follows the one we got.
        m_options.port = port;
        m_access = Access(m_options.tokenRequired, m_options.token, m_options.tls, port);
    }
    return port;
}

void WebServer::refuse(const QHostAddress &peer, const QString &what, Access::Verdict verdict)
{
    // The address and what was asked; never the token, not even a wrong one.
    m_warnings.warn(
        QStringLiteral("refused %1 from %2: %3").arg(what, peer.toString(), Access::reason(verdict)));
}

bool WebServer::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    QHttpServerResponder responder = makeResponder(request, socket);
    const QString path = request.url().path();
    const QString queryToken = request.query().queryItemValue(QStringLiteral("token"));
    // The server asks here first for a WebSocket's handshake too: true carries the upgrade out,
    // false closes the connection, after the plain HTTP status written here for a refusal.
    const bool upgrade = header(request, "Upgrade").compare("websocket", Qt::CaseInsensitive) == 0;
    const Access::Request asked{request.remoteAddress(), header(request, "Host"), header(request, "Origin"),
                                header(request, "Cookie"), queryToken};
    const Access::Verdict verdict = m_access.check(asked, upgrade);
    if (verdict != Access::Verdict::Allowed) {
        refuse(request.remoteAddress(), upgrade ? QStringLiteral("a WebSocket") : path.left(80), verdict);
        Headers headers{{"Content-Type", "text/plain; charset=utf-8"}};
        if (verdict == Access::Verdict::TooMany)
            headers.append(Header{"Retry-After", QByteArray::number(Access::kRefusalWindowMs / 1000)});
        send(responder, Status(Access::httpStatus(verdict)), headers,
             Access::reason(verdict).toUtf8() + '\n');
        return !upgrade;
    }
    if (upgrade) {
        if (path != kSocketPath) {
            sendText(responder, Status::NotFound, QStringLiteral("the WebSocket is at /ws"));
            return false;
        }
        if (m_clients.size() >= m_options.maxClients) {
            m_warnings.warn(QStringLiteral("refused a WebSocket from %1: %2 pages are open already")
                                .arg(request.remoteAddress().toString())
                                .arg(m_clients.size()));
            send(responder, Status::ServiceUnavailable, {{"Retry-After", "10"}}, QByteArray());
            return false;
        }
        // Pushes are small and come in bursts (the rig's reading beside a panel change): each goes
        // out at once instead of waiting for the page to acknowledge the one before it.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        return true;
    }
    const auto method = request.method();
    if (method != QHttpServerRequest::Method::Get && method != QHttpServerRequest::Method::Head) {
        send(responder, Status::MethodNotAllowed, {{"Allow", "GET, HEAD"}}, QByteArray());
        return true;
    }
    const Asset *asset = nullptr;
    for (const Asset &candidate : kAssets) {
        if (path == QLatin1String(candidate.path))
            asset = &candidate;
    }
    if (!asset) {
        sendText(responder, Status::NotFound, QStringLiteral("not found"));
        return true;
    }
    Headers headers;
    if (m_options.tokenRequired && !queryToken.isEmpty()) {
        headers.append(Header{"Set-Cookie", m_access.setCookieHeader()});
        if (path == QLatin1String("/")) {
            // From now on the cookie carries it; the address bar, the history and a screenshot
            // no longer show it.
            headers.append(Header{"Location", "/"});
            send(responder, Status::SeeOther, headers, QByteArray());
            return true;
        }
    }
    QFile file(QString::fromLatin1(asset->resource));
    if (!file.open(QIODevice::ReadOnly)) {
        sendText(responder, Status::InternalServerError, QStringLiteral("missing resource"));
        return true;
    }
    headers.append(Header{"Content-Type", asset->type});
    headers.append(Header{"Content-Security-Policy",
                          "default-src 'self'; connect-src 'self'; img-src 'self'; frame-ancestors 'none'; "
                          "base-uri 'none'; form-action 'none'"});
    send(responder, Status::Ok, headers, file.readAll(), method == QHttpServerRequest::Method::Get);
    return true;
}

void WebServer::missingHandler(const QHttpServerRequest &, QTcpSocket *)
{
    // handleRequest() answers everything itself.
}

void WebServer::acceptWebSockets()
{
    while (hasPendingWebSocketConnections()) {
        std::unique_ptr<QWebSocket> socket = nextPendingWebSocketConnection();
        if (socket)
            admit(socket.release());
    }
}

void WebServer::admit(QWebSocket *socket)
{
    // Its handshake passed handleRequest(); only pages that arrived together may still overfill.
    socket->setParent(this);
    connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
    if (m_clients.size() >= m_options.maxClients) {
        // An application's own code (4000-4999): "full, try again later".
        socket->close(QWebSocketProtocol::CloseCode(4013), QStringLiteral("too many pages are open"));
        return;
    }
    socket->setMaxAllowedIncomingFrameSize(quint64(m_options.maxMessageBytes));
    socket->setMaxAllowedIncomingMessageSize(quint64(m_options.maxMessageBytes));
    Client &client = m_clients[socket];
    client.window.start();
    connect(socket, &QWebSocket::disconnected, this, [this, socket] { m_clients.remove(socket); });
    connect(socket, &QWebSocket::textMessageReceived, this,
            [this, socket](const QString &message) { received(socket, message); });
    connect(socket, &QWebSocket::binaryMessageReceived, this, [this, socket](const QByteArray &) {
        m_warnings.warn(
            QStringLiteral("ignored a binary message from %1").arg(socket->peerAddress().toString()));
    });
    socket->sendTextMessage(QString::fromUtf8(WebProtocol::state(m_panel->state(), m_rig->state())));
}

void WebServer::received(QWebSocket *socket, const QString &message)
{
    const auto it = m_clients.find(socket);
    if (it == m_clients.end())
        return;
    if (it->window.elapsed() >= 1000) {
        it->window.start();
        it->messages = 0;
    }
    if (++it->messages > m_options.maxMessagesPerSecond) {
        if (it->messages == m_options.maxMessagesPerSecond + 1)
            m_warnings.warn(
                QStringLiteral("%1 sends more than %2 messages a second; the rest of this second are "
                               "ignored")
                    .arg(socket->peerAddress().toString())
                    .arg(m_options.maxMessagesPerSecond));
        return;
    }
    QString why;
    const auto command = WebProtocol::parse(message.toUtf8(), &why);
    if (!command) {
        m_warnings.warn(
            QStringLiteral("ignored a message from %1: %2").arg(socket->peerAddress().toString(), why));
        socket->sendTextMessage(
            QString::fromUtf8(WebProtocol::error(QStringLiteral("not carried out: ") + why)));
        return;
    }
    // The page may be gone by the time the panel answers.
    QPointer<QWebSocket> page(socket);
    const auto done = [page](const RbResult<void> &result) {
        if (result || !page || page->state() != QAbstractSocket::ConnectedState)
            return;
        const QDBusError &error = result.error();
        page->sendTextMessage(QString::fromUtf8(
            WebProtocol::error(error.message().isEmpty() ? error.name() : error.message())));
    };
    switch (command->kind) {
    case WebProtocol::Command::Kind::Relay:
        m_panel->setRelay(command->number, command->on, done);
        break;
    case WebProtocol::Command::Kind::Band:
        m_panel->selectBand(command->number, done);
        break;
    case WebProtocol::Command::Kind::Antenna:
        m_panel->selectAntenna(command->name, done);
        break;
    }
}

void WebServer::scheduleBroadcast()
{
    if (!m_broadcastTimer.isActive())
        m_broadcastTimer.start();
}

void WebServer::broadcast()
{
    const QString state = QString::fromUtf8(WebProtocol::state(m_panel->state(), m_rig->state()));
    const QList<QWebSocket *> clients = m_clients.keys();
    for (QWebSocket *socket : clients) {
        if (socket->bytesToWrite() > m_options.maxBacklogBytes) {
            m_warnings.warn(QStringLiteral("dropped the page at %1: it reads nothing of what it is sent")
                                .arg(socket->peerAddress().toString()));
            m_clients.remove(socket);
            socket->abort();
            continue;
        }
        socket->sendTextMessage(state);
    }
}
