// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "PrivateBus.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcessEnvironment>
#include <QVariant>
#include <QVariantMap>
#include <RbMan.h>
#include <Rigbus.h>
#include <RigbusHold.h>
#include <memory>

// One machine of a test that plays several: a private bus, the Rigbus it activates, and the
// test's own connector on it, to read and write the record as any program of that machine would.
// For tests that link rigbus_client.
class RigbusMachine
{
public:
    explicit RigbusMachine(const QString &name) : m_name(name) {}
    ~RigbusMachine() { release(); }

    bool start()
    {
        m_bus = std::make_unique<PrivateBus>();
        if (!m_bus->start())
            return false;
        return attach();
    }
    bool attach()
    {
        release();
        auto bus = QDBusConnection::connectToBus(m_bus->address(), m_name + QString::number(++m_generation));
        m_rig = holdRigbus(bus, 5000);
        return bool(m_rig);
    }
    void release() { m_rig = RigbusHold(); }
    QVariant value(const QString &name) const
    {
        if (!m_rig.man)
            return {};
        const auto result = m_rig.man->property(name);
        return result ? *result : QVariant();
    }
    bool put(const QString &name, const QVariant &value)
    {
        return m_rig.man && m_rig.man->setProperty(name, value).ok();
    }
    // Several fields in one call (Rigbus's whole write).
    bool putAll(const QVariantMap &values) { return m_rig.man && m_rig.man->setFields(values).ok(); }
    bool call(const QString &command, const QVariantList &args)
    {
        return m_rig.man && m_rig.man->call(command, args).ok();
    }
    QVariantMap values() const
    {
        if (!m_rig.man)
            return {};
        const auto result = m_rig.man->properties();
        return result ? *result : QVariantMap();
    }
    qint64 rigbusPid() const
    {
        auto bus = QDBusConnection::connectToBus(m_bus->address(), m_name + QStringLiteral("-pid"));
        return bus.interface()->servicePid(Rigbus::serviceName()).value();
    }
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = m_bus->processEnvironment();
        // AddressSanitizer keeps freed memory aside (256 MB by default), which would read as the
        // growth a test of bounded memory looks for; a small quarantine still catches use after free.
        if (env.contains(QStringLiteral("ASAN_OPTIONS")))
            env.insert(QStringLiteral("ASAN_OPTIONS"),
                       env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":quarantine_size_mb=4"));
        return env;
    }

private:
    QString m_name;
    int m_generation = 0;
    std::unique_ptr<PrivateBus> m_bus;
    RigbusHold m_rig;
};
