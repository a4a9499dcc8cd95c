// SPDX-License-Identifier: GPL-3.0-or-later
#include "ConnectorObjects.h"

#include "RigbusService.h"

bool ConnectorObjectBase::refuseArguments() const
{
    if (message().signature().isEmpty())
        return false;
    sendErrorReply(
        QDBusError::InvalidArgs,
        QStringLiteral("%1 takes no arguments, not '%2'").arg(message().member(), message().signature()));
    return true;
}

RbConnectorClassObject::RbConnectorClassObject(RigbusService *service) : ConnectorObjectBase(service)
{
    new RbConnectorClassAdaptor(this);
}

qint16 RbConnectorClassObject::ConnectorCount() const
{
    return m_service->hub()->connectorCount();
}

QDBusObjectPath RbConnectorClassObject::SharedMan() const
{
    const quint64 shared = m_service->hub()->sharedMan();
    return QDBusObjectPath(shared ? RigbusService::manPath(shared) : QStringLiteral("/"));
}

QDBusObjectPath RbConnectorClassObject::CreateInstance()
{
    if (refuseArguments())
        return {};
    RigbusHub::Failure failure;
    const quint64 id = m_service->createConnector(caller(), &failure);
    if (id == 0) {
        sendErrorReply(failure.name, failure.message);
        return {};
    }
    return QDBusObjectPath(RigbusService::connectorPath(id));
}

RbConnectorObject::RbConnectorObject(RigbusService *service, quint64 id, RbConnectorClassObject *classObject)
    : ConnectorObjectBase(service, classObject), m_id(id)
{
    new RbConnectorAdaptor(this);
}

bool RbConnectorObject::refuseIfGone() const
{
    if (m_service->hub()->hasConnector(m_id))
        return false;
    sendErrorReply(QDBusError::UnknownObject,
                   QStringLiteral("No such object path '%1'").arg(message().path()));
    return true;
}

QDBusObjectPath RbConnectorObject::RbMan()
{
    if (refuseIfGone() || refuseArguments())
        return {};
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
    if (refuseIfGone() || refuseArguments())
        return;
    RigbusHub::Failure failure;
    if (!m_service->releaseConnector(m_id, caller(), &failure))
        sendErrorReply(failure.name, failure.message);
}

RbConnectorClassAdaptor::RbConnectorClassAdaptor(RbConnectorClassObject *object)
    : QDBusAbstractAdaptor(object), m_object(object)
{
}

RbConnectorAdaptor::RbConnectorAdaptor(RbConnectorObject *object)
    : QDBusAbstractAdaptor(object), m_object(object)
{
}
