// SPDX-License-Identifier: GPL-3.0-or-later
#include "RigFollower.h"

#include "Log.h"

#include <ClientCall.h>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <RbConnector.h>
#include <RbMan.h>
#include <Rigbus.h>

namespace {

const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");

QVariant plain(const QVariant &value)
{
    return value.metaType() == QMetaType::fromType<QDBusVariant>() ? value.value<QDBusVariant>().variant()
                                                                   : value;
}

} // namespace

RigFollower::RigFollower(const QDBusConnection &bus, const Options &options, QObject *parent)
    : QObject(parent), m_bus(bus), m_options(options), m_retryMs(options.firstRetryMs),
      m_watcher(Rigbus::serviceName(), bus, QDBusServiceWatcher::WatchForOwnerChange)
{
    m_retryTimer.setSingleShot(true);
    connect(&m_retryTimer, &QTimer::timeout, this, &RigFollower::attach);
    m_backstop.setInterval(options.backstopMs);
    connect(&m_backstop, &QTimer::timeout, this, &RigFollower::readAll);
    connect(&m_watcher, &QDBusServiceWatcher::serviceUnregistered, this, [this] {
        if (m_man)
            detach(QStringLiteral("Rigbus left the bus"));
    });
    // Another client (the panel, usually) started Rigbus again: no need to wait for the next retry.
    connect(&m_watcher, &QDBusServiceWatcher::serviceRegistered, this, [this] {
        if (!m_man && !m_stopped) {
            m_retryTimer.stop();
            m_retryMs = m_options.firstRetryMs;
            attach();
        }
    });
}

RigFollower::~RigFollower() = default;

void RigFollower::start()
{
    attach();
}

void RigFollower::stop()
{
    m_stopped = true;
    m_retryTimer.stop();
    m_backstop.stop();
    ++m_generation;
    m_man.reset();
    m_connector.reset();
}

void RigFollower::attach()
{
    if (m_man || m_stopped)
        return;
    auto connector = RbConnector::create(m_bus, m_options.callTimeoutMs);
    if (!connector) {
        detach(
            QStringLiteral("cannot create a connector: %1").arg(RigbusClient::errorText(connector.error())));
        return;
    }
    auto man = (*connector)->rbMan();
    if (!man) {
        detach(QStringLiteral("cannot take RbMan: %1").arg(RigbusClient::errorText(man.error())));
        return;
    }
    m_connector = std::move(*connector);
    m_man = std::move(*man);
    m_man->setTimeout(m_options.callTimeoutMs);
    ++m_generation;
    // Subscribed before the first full read, so that no change falls between the two.
    m_bus.connect(m_man->service(), m_man->path(), kProperties, QStringLiteral("PropertiesChanged"), this,
                  SLOT(propertiesChanged(QString, QVariantMap, QStringList)));
    m_retryMs = m_options.firstRetryMs;
    qCInfo(lcWeb).noquote() << (m_trouble.ends() ? QStringLiteral("Rigbus is reachable again")
                                                 : QStringLiteral("following Rigbus"));
    m_backstop.start();
    readAll();
}

void RigFollower::detach(const QString &why)
{
    ++m_generation;
    m_backstop.stop();
    if (m_man) {
        m_bus.disconnect(m_man->service(), m_man->path(), kProperties, QStringLiteral("PropertiesChanged"),
                         this, SLOT(propertiesChanged(QString, QVariantMap, QStringList)));
    }
    m_man.reset();
    m_connector.reset();
    if (m_trouble.begins())
        qCWarning(lcWeb).noquote() << QStringLiteral("Rigbus: %1; trying again").arg(why);
    if (m_state.running) {
        m_state = WebProtocol::Rig();
        emit changed();
    }
    if (!m_stopped)
        m_retryTimer.start(m_retryMs);
    m_retryMs = qMin(m_retryMs * 2, m_options.maxRetryMs);
}

void RigFollower::readAll()
{
    if (!m_man)
        return;
    // Asynchronous: a Rigbus that hangs must not hold up the pages.
    const QDBusMessage getAll = RigbusClient::methodCall(m_man->service(), m_man->path(), kProperties,
                                                         QStringLiteral("GetAll"), {Rigbus::manInterface()});
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(getAll, m_options.callTimeoutMs), this);
    connect(
        watcher, &QDBusPendingCallWatcher::finished, this,
        [this, generation = m_generation](QDBusPendingCallWatcher *call) {
            call->deleteLater();
            if (generation != m_generation)
                return;
            const QDBusPendingReply<QVariantMap> reply = *call;
            if (reply.isError()) {
                detach(
                    QStringLiteral("cannot read the record: %1").arg(RigbusClient::errorText(reply.error())));
                return;
            }
            const bool wasRunning = m_state.running;
            m_state.running = true;
            if (!take(reply.value()) && !wasRunning)
                emit changed();
        });
}

void RigFollower::propertiesChanged(const QString &interface, const QVariantMap &changed,
                                    const QStringList &invalidated)
{
    if (interface != Rigbus::manInterface() || !m_state.running)
        return;
    take(changed);
    if (!invalidated.isEmpty())
        readAll();
}

bool RigFollower::take(const QVariantMap &values)
{
    bool any = false;
    const auto pick = [&](const char *name, auto &field) {
        const auto it = values.constFind(QLatin1String(name));
        if (it == values.constEnd())
            return;
        const QVariant value = plain(*it);
        using Field = std::remove_reference_t<decltype(field)>;
        const Field next = value.value<Field>();
        if (next != field) {
            field = next;
            any = true;
        }
    };
    pick("Freq", m_state.freq);
    pick("Mode", m_state.mode);
    pick("PTT", m_state.ptt);
    pick("CAT", m_state.cat);
    pick("SMeter", m_state.smeter);
    if (any)
        emit changed();
    return any;
}
