// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "RigbusAdaptors.h" // the adaptors and what their objects implement, written from the XML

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
    // A call whose arguments are not of `signature`, the description's, is answered with
    // InvalidArgs, and true is returned.
    bool refuseArguments(const QDBusMessage &call, const QString &signature) const;

    RigbusService *m_service;
};

// /RbConnector: makes connectors, and tells how many live and which rig-state object they share.
// org.rigbus.RbConnector, on the bus through its adaptor.
class RbConnectorClassObject : public ConnectorObjectBase, public RbConnectorClassImplementation
{
    Q_OBJECT
public:
    explicit RbConnectorClassObject(RigbusService *service);

    bool admit(const QDBusMessage &call, const QString &signature) override;
    QDBusObjectPath CreateInstance() override;
    qint16 ConnectorCount() const override;
    QDBusObjectPath SharedMan() const override;
};

// /RbConnector/<n>: one connector, held by the clients that created it. A child of the class object
// named <n>, which is how the bus finds it. org.rigbus._RbConnector, on the bus through its adaptor.
class RbConnectorObject : public ConnectorObjectBase, public RbConnectorImplementation
{
    Q_OBJECT
public:
    RbConnectorObject(RigbusService *service, quint64 id, RbConnectorClassObject *classObject);

    quint64 id() const { return m_id; }

    // A call may arrive for a connector released a moment before; it is answered as if the
    // object were already gone from the bus, whatever its arguments.
    bool admit(const QDBusMessage &call, const QString &signature) override;
    QDBusObjectPath RbMan() override;
    void Release() override;

private:
    quint64 m_id;
};
