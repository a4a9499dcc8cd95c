// SPDX-License-Identifier: GPL-3.0-or-later
#include "ConnectorObjects.h"

#include "RigbusService.h"

// Puts connectors on the bus: the class object creates them, and each connector object hands out
// the path of its rig-state object or is released. The state itself is in the service's hub; the
// methods here turn hub ids into object paths, with id 0 meaning failure or nothing, and hub
// failures into error replies. A refused call has been answered by the time admit() returns false.
bool ConnectorObjectBase::refuseArguments(const QDBusMessage &call, const QString &signature) const
{
    if (call.signature() == signature)
        return false;
    sendErrorReply(
        QDBusError::InvalidArgs,
        signature.isEmpty()
            ? QStringLiteral("%1 takes no arguments, not '%2'").arg(call.member(), call.signature())
            : QStringLiteral("%1 takes '%2', not '%3'").arg(call.member(), signature, call.signature()));
    return true;
}

RbConnectorClassObject::RbConnectorClassObject(RigbusService *service) : ConnectorObjectBase(service)
{
    new RbConnectorClassAdaptor(this, this);
}

bool RbConnectorClassObject::admit(const QDBusMessage &call, const QString &signature)
{
    return !refuseArguments(call, signature);
}

qint16 RbConnectorClassObject::ConnectorCount() const
{
    return m_service->hub()->connectorCount();
}

QDBusObjectPath RbConnectorClassObject::SharedMan() const
{
    const quint64 shared = m_service->hub()->sharedMan();
    // An object path may not be empty in D-Bus, so "/" stands for nothing shared.
    return QDBusObjectPath(shared ? RigbusService::manPath(shared) : QStringLiteral("/"));
}

QDBusObjectPath RbConnectorClassObject::CreateInstance()
{
    RigbusHub::Failure failure;
    const quint64 id = m_service->createConnector(caller(), &failure);
    if (id == 0) {
        sendErrorReply(failure.name, failure.message);
        // The error reply has answered the call already, so QtDBus ignores this empty return
        // value.
        return {};
    }
    return QDBusObjectPath(RigbusService::connectorPath(id));
}

RbConnectorObject::RbConnectorObject(RigbusService *service, quint64 id, RbConnectorClassObject *classObject)
    : ConnectorObjectBase(service, classObject), m_id(id)
{
    new RbConnectorAdaptor(this, this);
}

bool RbConnectorObject::admit(const QDBusMessage &call, const QString &signature)
{
    if (!m_service->hub()->hasConnector(m_id)) {
        sendErrorReply(QDBusError::UnknownObject,
                       QStringLiteral("No such object path '%1'").arg(call.path()));
        return false;
    }
    return !refuseArguments(call, signature);
}

QDBusObjectPath RbConnectorObject::RbMan()
{
    RigbusHub::Failure failure;
    const quint64 man = m_service->hub()->connectorRbMan(m_id, caller(), &failure);
    if (man == 0) {
        sendErrorReply(failure.name, failure.message);
        return {};
    }
    return QDBusObjectPath(RigbusService::manPath(man));
}

void RbConnectorObject::Release()
{
    // The service may drop this very object during the call. It does so with deleteLater(), so the
    // members used for the error reply remain valid until control is back in the event loop.
    RigbusHub::Failure failure;
    if (!m_service->releaseConnector(m_id, caller(), &failure))
        sendErrorReply(failure.name, failure.message);
}
