// SPDX-License-Identifier: GPL-3.0-or-later
#include "RecordSource.h"

#include <QDBusVariant>
#include <RbMan.h>
#include <Rigbus.h>

namespace {

QVariant plain(const QVariant &value)
{
    return value.metaType() == QMetaType::fromType<QDBusVariant>() ? value.value<QDBusVariant>().variant()
                                                                   : value;
}

const QString kPropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

} // namespace

PollingRecordSource::PollingRecordSource(int intervalMs, QObject *parent) : RecordSource(parent)
{
    m_timer.setInterval(intervalMs);
    connect(&m_timer, &QTimer::timeout, this, &PollingRecordSource::poll);
}

void PollingRecordSource::start(RbMan *man)
{
    m_man = man;
    m_timer.start();
    poll();
}

void PollingRecordSource::stop()
{
    m_timer.stop();
    m_man = nullptr;
    m_values.clear();
}

void PollingRecordSource::poll()
{
    if (!m_man)
        return;
    // One GetAll costs about what one Get does, and never shows a half-updated record.
    auto all = m_man->properties();
    if (!all) {
        emit failed(all.error().message().isEmpty() ? all.error().name() : all.error().message());
        return;
    }
    m_values.clear();
    for (auto it = all->constBegin(); it != all->constEnd(); ++it)
        m_values.insert(it.key(), plain(it.value()));
    emit values(m_values);
}

ChangeSignalRecordSource::ChangeSignalRecordSource(int backstopMs, QObject *parent)
    : PollingRecordSource(backstopMs, parent)
{
}

void ChangeSignalRecordSource::start(RbMan *man)
{
    // Subscribed before the first full read, so no change falls between the two.
    QDBusConnection bus = man->connection();
    bus.connect(man->service(), man->path(), kPropertiesInterface, QStringLiteral("PropertiesChanged"), this,
                SLOT(propertiesChanged(QString, QVariantMap, QStringList)));
    m_subscribed = man;
    PollingRecordSource::start(man);
}

void ChangeSignalRecordSource::stop()
{
    if (m_subscribed) {
        QDBusConnection bus = m_subscribed->connection();
        bus.disconnect(m_subscribed->service(), m_subscribed->path(), kPropertiesInterface,
                       QStringLiteral("PropertiesChanged"), this,
                       SLOT(propertiesChanged(QString, QVariantMap, QStringList)));
        m_subscribed = nullptr;
    }
    PollingRecordSource::stop();
}

void ChangeSignalRecordSource::propertiesChanged(const QString &interface, const QVariantMap &changed,
                                                 const QStringList &invalidated)
{
    if (!m_subscribed || interface != Rigbus::manInterface() || m_values.isEmpty())
        return;
    for (auto it = changed.constBegin(); it != changed.constEnd(); ++it)
        m_values.insert(it.key(), plain(it.value()));
    if (!invalidated.isEmpty()) {
        poll();
        return;
    }
    emit values(m_values);
}
