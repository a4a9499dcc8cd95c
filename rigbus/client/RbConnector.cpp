// SPDX-License-Identifier: GPL-3.0-or-later
#include "RbConnector.h"

#include "ClientCall.h"
#include "RbMan.h"

#include <QDBusObjectPath>
#include <QElapsedTimer>

using namespace RigbusClient;

RbResult<std::unique_ptr<RbConnector>> RbConnector::create(const QDBusConnection &bus, int timeoutMs)
{
    const QDBusMessage request =
        QDBusMessage::createMethodCall(Rigbus::serviceName(), Rigbus::classObjectPath(),
                                       Rigbus::classInterface(), QStringLiteral("CreateInstance"));
    QDBusMessage answer;
    // A server that is just ending may drop the request as it goes; the bus then starts a fresh one
    // for the second try. A real timeout is not retried.
    for (int attempt = 0; attempt < 2; ++attempt) {
        QElapsedTimer clock;
        clock.start();
        answer = bus.call(request, QDBus::Block, timeoutMs);
        const bool dropped = answer.type() == QDBusMessage::ErrorMessage &&
                             answer.errorName() == QDBusError::errorString(QDBusError::NoReply) &&
                             clock.elapsed() < effectiveTimeout(timeoutMs) / 2;
        if (!dropped)
            break;
    }
    auto path = replyValue<QDBusObjectPath>(answer);
    if (!path)
        return path.error();
    return std::unique_ptr<RbConnector>(new RbConnector(bus, answer.service(), path->path(), timeoutMs));
}

RbResult<std::unique_ptr<RbConnector>> RbConnector::createAt(const QDBusConnection &bus, const QString &owner,
                                                             int timeoutMs)
{
    const QDBusMessage answer =
        bus.call(methodCall(owner, Rigbus::classObjectPath(), Rigbus::classInterface(),
                            QStringLiteral("CreateInstance")),
                 QDBus::Block, timeoutMs);
    auto path = replyValue<QDBusObjectPath>(answer);
    if (!path)
        return path.error();
    return std::unique_ptr<RbConnector>(new RbConnector(bus, answer.service(), path->path(), timeoutMs));
}

RbConnector::RbConnector(const QDBusConnection &bus, const QString &service, const QString &path,
                         int timeoutMs)
    : m_bus(bus), m_service(service), m_path(path), m_timeout(timeoutMs)
{
}

RbConnector::~RbConnector()
{
    if (!m_released)
        sendWithoutWaiting(
            m_bus, methodCall(m_service, m_path, Rigbus::connectorInterface(), QStringLiteral("Release")));
}

RbResult<std::unique_ptr<RbMan>> RbConnector::rbMan() const
{
    if (m_released)
        return releasedError();
    const QDBusMessage answer =
        m_bus.call(methodCall(m_service, m_path, Rigbus::connectorInterface(), QStringLiteral("RbMan")),
                   QDBus::Block, m_timeout);
    auto path = replyValue<QDBusObjectPath>(answer);
    if (!path)
        return path.error();
    return std::make_unique<RbMan>(m_bus, m_service, path->path(), m_timeout);
}

RbResult<void> RbConnector::Release()
{
    if (m_released)
        return releasedError();
    m_released = true;
    return replyVoid(
        m_bus.call(methodCall(m_service, m_path, Rigbus::connectorInterface(), QStringLiteral("Release")),
                   QDBus::Block, m_timeout));
}
