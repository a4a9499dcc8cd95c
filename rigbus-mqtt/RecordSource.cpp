// SPDX-License-Identifier: GPL-3.0-or-later
#include "RecordSource.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <RbMan.h>
#include <Rigbus.h>
#include <utility>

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

PollingRecordSource::~PollingRecordSource()
{
    delete m_pending;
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
    delete std::exchange(m_pending, nullptr);
}

void PollingRecordSource::poll()
{
    if (!m_man || m_pending)
        return;
    // One GetAll costs about what one Get does, and never shows a half-updated record. It is asked
    // without blocking, so that its answer takes its place among the change signals in the order
    // Rigbus sent them: a change told before the answer is in it, one told after goes on top of it.
    // A blocking call would hand over the signals that came meanwhile only after the answer, and an
    // older change would land on a newer record, mixing the two.
    QDBusMessage call = QDBusMessage::createMethodCall(m_man->service(), m_man->path(), kPropertiesInterface,
                                                       QStringLiteral("GetAll"));
    call << Rigbus::manInterface();
    m_pending = new QDBusPendingCallWatcher(m_man->connection().asyncCall(call, m_man->timeout()), this);
    connect(m_pending, &QDBusPendingCallWatcher::finished, this, &PollingRecordSource::answered);
}

void PollingRecordSource::answered(QDBusPendingCallWatcher *watcher)
{
    watcher->deleteLater();
    if (watcher != m_pending)
        return;
    m_pending = nullptr;
    const QDBusMessage answer = watcher->reply();
    if (answer.type() != QDBusMessage::ReplyMessage) {
        emit failed(answer.errorMessage().isEmpty() ? answer.errorName() : answer.errorMessage());
        return;
    }
    const QVariantList args = answer.arguments();
    if (args.size() != 1 || !args.at(0).canConvert<QDBusArgument>()) {
        emit failed(QStringLiteral("GetAll answered with signature '%1'").arg(answer.signature()));
        return;
    }
    QVariantMap all;
    args.at(0).value<QDBusArgument>() >> all;
    m_values.clear();
    for (auto it = all.constBegin(); it != all.constEnd(); ++it)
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
