// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "RigbusAdaptorIntrospection.h"

#include <QDBusAbstractAdaptor>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QObject>

class RigbusService;

// What the class object and the connectors share: each call is made for the process that sent
// it, by its unique bus name.
class ConnectorObjectBase : public QObject, protected QDBusContext
{
    Q_OBJECT
public:
    explicit ConnectorObjectBase(RigbusService *service, QObject *parent = nullptr)
        : QObject(parent), m_service(service)
    {
    }

protected:
    QString caller() const { return message().service(); }
    // No member of these interfaces takes arguments: a call that brings some is answered with
    // InvalidArgs, and false is returned.
    bool refuseArguments() const;

    RigbusService *m_service;
};

// /RbConnector: makes connectors, and tells how many live and which rig-state object they share.
class RbConnectorClassObject : public ConnectorObjectBase
{
    Q_OBJECT
public:
    explicit RbConnectorClassObject(RigbusService *service);

    qint16 ConnectorCount() const;
    QDBusObjectPath SharedMan() const;

public slots:
    QDBusObjectPath CreateInstance();
};

// /RbConnector/<n>: one connector, held by the clients that created it. A child of the class object
// named <n>, which is how the bus finds it.
class RbConnectorObject : public ConnectorObjectBase
{
    Q_OBJECT
public:
    RbConnectorObject(RigbusService *service, quint64 id, RbConnectorClassObject *classObject);

    quint64 id() const { return m_id; }

public slots:
    QDBusObjectPath RbMan();
    void Release();

private:
    // A call may arrive for a connector released a moment before; it is answered as if the
    // object were already gone from the bus.
    bool refuseIfGone() const;

    quint64 m_id;
};

// The adaptors put those objects on the bus under the interfaces of the description, with the
// description's own introspection (annotations included). Their slots take the message, so that
// Qt hands them every call of a member whatever its arguments; the objects turn wrong arguments
// away as InvalidArgs, where Qt would answer that no such method exists.
class RbConnectorClassAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", RIGBUS_CLASS_INTERFACE)
    Q_CLASSINFO("D-Bus Introspection", RIGBUS_CLASS_INTROSPECTION)
    Q_PROPERTY(qint16 ConnectorCount READ ConnectorCount)
    Q_PROPERTY(QDBusObjectPath SharedMan READ SharedMan)
    // QtDBus keeps its slot cache in a dynamic property of this name on the adaptor, and
    // Properties.Get hands out an adaptor's dynamic properties: that value cannot be marshalled, and
    // the failed reply took the server off the bus. Declared, read-only and always empty, the
    // property is neither written by QtDBus nor served.
    Q_PROPERTY(QVariant _qdbus_slotCache READ noSlotCache)
public:
    explicit RbConnectorClassAdaptor(RbConnectorClassObject *object);

    QVariant noSlotCache() const { return {}; }

    qint16 ConnectorCount() const { return m_object->ConnectorCount(); }
    QDBusObjectPath SharedMan() const { return m_object->SharedMan(); }

public slots:
    QDBusObjectPath CreateInstance(const QDBusMessage &) { return m_object->CreateInstance(); }

private:
    RbConnectorClassObject *m_object;
};

class RbConnectorAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", RIGBUS_CONNECTOR_INTERFACE)
    Q_CLASSINFO("D-Bus Introspection", RIGBUS_CONNECTOR_INTROSPECTION)
    // As above.
    Q_PROPERTY(QVariant _qdbus_slotCache READ noSlotCache)
public:
    explicit RbConnectorAdaptor(RbConnectorObject *object);

    QVariant noSlotCache() const { return {}; }

public slots:
    QDBusObjectPath RbMan(const QDBusMessage &) { return m_object->RbMan(); }
    void Release(const QDBusMessage &) { m_object->Release(); }

private:
    RbConnectorObject *m_object;
};
