// SPDX-License-Identifier: GPL-3.0-or-later
#include "RecordSource.h"

#include <QDBusVariant>
#include <RbMan.h>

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
    QVariantMap plain;
    for (auto it = all->constBegin(); it != all->constEnd(); ++it) {
        const QVariant &value = it.value();
        plain.insert(it.key(), value.canConvert<QDBusVariant>() &&
                                       value.metaType() == QMetaType::fromType<QDBusVariant>()
                                   ? value.value<QDBusVariant>().variant()
                                   : value);
    }
    emit values(plain);
}
