// SPDX-License-Identifier: GPL-3.0-or-later
#include "RbConnector.h"

#include "ClientCall.h"
#include "RbMan.h"
#include "RigbusCalls.h"

#include <QDBusObjectPath>
#include <QElapsedTimer>

using namespace RigbusClient;

// Obtains a connector from the server and gives back its reference when done. Both factories ask
// the class object for a new instance and wrap the returned path; rbMan() then turns that
// connector into the shared object. All later calls use the bus name that answered the request. A
// reference is released once, either by Release() or by the destructor.
RbResult<std::unique_ptr<RbConnector>> RbConnector::create(const QDBusConnection &bus, int timeoutMs)
{
    auto request = RbConnectorClassCalls::CreateInstance(Rigbus::serviceName(), Rigbus::classObjectPath());
    // The first connector on a bus starts the server (D-Bus activation).
    request.message.setAutoStartService(true);
    QDBusMessage answer;
    // A server that is just ending may drop the request as it goes; the bus then starts a fresh one
    // for the second try. A real timeout is not retried.
    for (int attempt = 0; attempt < 2; ++attempt) {
        QElapsedTimer clock;
        clock.start();
        answer = bus.call(request.message, QDBus::Block, timeoutMs);
        // Only a NoReply that comes early counts as dropped. With the default of 25000 ms, one
        // after 40 ms is retried, while one after 12500 ms or more is taken as a timeout.
        const bool dropped = answer.type() == QDBusMessage::ErrorMessage &&
                             answer.errorName() == QDBusError::errorString(QDBusError::NoReply) &&
                             clock.elapsed() < effectiveTimeout(timeoutMs) / 2;
        if (!dropped)
            break;
    }
    auto path = request.read(answer);
    if (!path)
        return path.error();
    return std::unique_ptr<RbConnector>(new RbConnector(bus, answer.service(), path->path(), timeoutMs));
}

// Makes a single attempt, since a retry could not bring back the one server that is asked for.
RbResult<std::unique_ptr<RbConnector>> RbConnector::createAt(const QDBusConnection &bus, const QString &owner,
                                                             int timeoutMs)
{
    const auto request = RbConnectorClassCalls::CreateInstance(owner, Rigbus::classObjectPath());
    const QDBusMessage answer = bus.call(request.message, QDBus::Block, timeoutMs);
    auto path = request.read(answer);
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
    // An explicit Release() has already given the reference back, so a second message is not sent.
    if (!m_released)
        sendWithoutWaiting(m_bus, RbConnectorCalls::Release(m_service, m_path).message);
}

RbResult<std::unique_ptr<RbMan>> RbConnector::rbMan() const
{
    if (m_released)
        return releasedError();
    auto path = callAndWait(m_bus, RbConnectorCalls::RbMan(m_service, m_path), m_timeout);
    if (!path)
        return path.error();
    return std::make_unique<RbMan>(m_bus, m_service, path->path(), m_timeout);
}

RbResult<void> RbConnector::Release()
{
    if (m_released)
        return releasedError();
    // Set before the call, so the connector counts as released even if the call fails or times
    // out, and the destructor does not send another release.
    m_released = true;
    return callAndWait(m_bus, RbConnectorCalls::Release(m_service, m_path), m_timeout);
}
