// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "RbResult.h"
#include "RigbusEnums.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QHash>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <memory>

class RbManListener;
class RbManSink;

// Proxy for the shared rig-state object. It owns one server-side reference, released when the
// proxy is destroyed (or by Release()). Every member reports failure through its RbResult; nothing
// throws or prints.
//
// Properties are read with the property's own name (Band()) and written with put (putBand()).
// A write stores the value and raises nothing; a command (SetBand()) stores into the requested
// value and raises its event to every listener. Members stand in the interface's operation order.
//
// Reads and writes block the calling thread for at most timeout(). Commands wait in a local event
// loop instead, so that listeners of this process (the caller's own included) can be told while
// the command is under way.
class RbMan
{
public:
    // Adopts one reference that the server `service` (a unique bus name) already counted for this
    // connection on `path`. RbConnector::rbMan() is the usual way to get one.
    RbMan(const QDBusConnection &bus, const QString &service, const QString &path, int timeoutMs = -1);
    ~RbMan();

    RbMan(const RbMan &) = delete;
    RbMan &operator=(const RbMan &) = delete;

    QString path() const { return m_path; }
    QString service() const { return m_service; }
    QDBusConnection connection() const { return m_bus; }
    // Call timeout in milliseconds; -1 is the bus default (25 s).
    void setTimeout(int ms) { m_timeout = ms; }
    int timeout() const { return m_timeout; }

    // One member per property (Band(), putBand()) and per command (SetBand()), in the interface's
    // operation order, written from the XML at build time.
#include "RbManOperations.h"

    // Events. The listener must outlive its advice; Unadvise() or destroying this proxy ends it.
    RbResult<quint32> Advise(RbManListener *listener);
    RbResult<void> Unadvise(quint32 cookie);

    // Whether the object answers an interface identifier, such as "{9FC1B9EC-0558-11D2-9FFC-98D048BDA37B}".
    RbResult<bool> QueryInterface(const QString &interfaceId) const;

    // Releases the reference now and reports how that went; later calls fail.
    RbResult<void> Release();

    // The same operations by name, for scripts and tools. Values are qint32, double or QString.
    RbResult<QVariant> property(const QString &name) const;
    RbResult<void> setProperty(const QString &name, const QVariant &value);
    RbResult<QVariantMap> properties() const;
    RbResult<void> call(const QString &command, const QVariantList &args);

    // Several fields in one call, all or nothing, announced together (org.rigbus.RbManRecord):
    // a reader never sees some of them new and the others old. Names of the record and of the
    // detail (RigMode, RigWidth, NewRigMode, NewRigWidth).
    RbResult<void> setFields(const QVariantMap &values);
    // The detail fields and Revision.
    RbResult<QVariantMap> detail() const;

private:
    RbResult<QVariant> get(const QString &name) const;
    RbResult<void> put(const QString &name, const QVariant &value);
    RbResult<void> command(const QString &name, const QVariantList &args);
    template <typename T> RbResult<T> getAs(const QString &name) const;
    RbResult<QVariantMap> getAll(const QString &interface) const;

    QDBusMessage message(const QString &interface, const QString &member, const QVariantList &args) const;

    QDBusConnection m_bus;
    QString m_service;
    QString m_path;
    int m_timeout;
    bool m_released = false;
    QHash<quint32, RbManSink *> m_sinks;
};
