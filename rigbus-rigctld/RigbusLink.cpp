// SPDX-License-Identifier: GPL-3.0-or-later
#include "RigbusLink.h"

#include "Log.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <RbConnector.h>
#include <RbMan.h>
#include <Rigbus.h>

namespace {

constexpr int kRetryMs = 2000;
constexpr int kAttachTimeoutMs = 5000;
constexpr int kRetryAttachTimeoutMs = 1000;

QString errorText(const QDBusError &error)
{
    return error.message().isEmpty() ? error.name() : error.message();
}

} // namespace

RigbusLink::RigbusLink(const QDBusConnection &bus, QObject *parent)
    : QObject(parent), m_bus(bus),
      m_watcher(Rigbus::serviceName(), bus, QDBusServiceWatcher::WatchForUnregistration)
{
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &RigbusLink::attach);
    connect(&m_watcher, &QDBusServiceWatcher::serviceUnregistered, this, [this] {
        if (m_man)
            detach(QStringLiteral("Rigbus left the bus"));
    });
}

RigbusLink::~RigbusLink() = default;

void RigbusLink::start()
{
    attach();
}

// Blocking, but only at start and after Rigbus went away: while detached there is nothing the
// clients could be served from anyway.
void RigbusLink::attach()
{
    if (m_man)
        return;
    // Patient the first time, when D-Bus may have to start Rigbus; brief afterwards, since every
    // client waits while this runs.
    auto connector = RbConnector::create(m_bus, m_everAttached ? kRetryAttachTimeoutMs : kAttachTimeoutMs);
    if (!connector) {
        detach(QStringLiteral("cannot create a connector: %1").arg(errorText(connector.error())));
        return;
    }
    auto man = (*connector)->rbMan();
    if (!man) {
        detach(QStringLiteral("cannot take RbMan: %1").arg(errorText(man.error())));
        return;
    }
    m_connector = std::move(*connector);
    m_man = std::move(*man);
    m_everAttached = true;
    qCInfo(lcRigctld) << (m_failureLogged ? "Rigbus is reachable again" : "attached to Rigbus");
    m_failureLogged = false;
    emit attached();
}

void RigbusLink::detach(const QString &why)
{
    const bool wasAttached = m_man != nullptr;
    // Answers still under way arrive through their own watchers; nothing here calls back into the
    // proxies, so they can go at once.
    m_man.reset();
    m_connector.reset();
    if (!m_failureLogged) {
        qCWarning(lcRigctld).noquote() << QStringLiteral("%1: %2; clients get errors until it is back")
                                              .arg(wasAttached ? QStringLiteral("lost Rigbus")
                                                               : QStringLiteral("Rigbus is not reachable"),
                                                   why);
        m_failureLogged = true;
    }
    if (!m_retry.isActive())
        m_retry.start(kRetryMs);
}

void RigbusLink::read(const QStringList &names, QObject *context, Callback callback)
{
    if (!m_man) {
        callback(Reply{false, {}, QStringLiteral("Rigbus is not reachable")});
        return;
    }
    m_waiting.push_back(Waiter{context, names, std::move(callback)});
    if (!m_readInFlight)
        sendRead();
}

// One read of the whole record at a time. Requests that arrive meanwhile wait for the next one,
// sent when this one is answered: each still gets the record as it was after its request came, and
// many clients at once cost Rigbus one read per round rather than one each.
void RigbusLink::sendRead()
{
    auto batch = std::make_shared<std::vector<Waiter>>(std::move(m_waiting));
    m_waiting.clear();
    m_readInFlight = true;
    QDBusMessage getAll = QDBusMessage::createMethodCall(m_man->service(), m_man->path(),
                                                         QStringLiteral("org.freedesktop.DBus.Properties"),
                                                         QStringLiteral("GetAll"));
    getAll.setArguments({Rigbus::manInterface()});
    getAll.setAutoStartService(false);
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(getAll, m_callTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, batch, watcher] {
        watcher->deleteLater();
        m_readInFlight = false;
        const QDBusMessage answer = watcher->reply();
        QVariantMap all;
        QString error;
        if (answer.type() == QDBusMessage::ReplyMessage && answer.arguments().size() == 1 &&
            answer.arguments().front().canConvert<QDBusArgument>()) {
            answer.arguments().front().value<QDBusArgument>() >> all;
        } else {
            error = QStringLiteral("cannot read Rigbus: %1").arg(answer.errorMessage());
            // A slow answer is only slow; a Rigbus that has left is taken again when it is back.
            if (answer.errorName() == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown"))
                detach(error);
        }
        for (Waiter &waiter : *batch) {
            if (!waiter.context)
                continue; // its client has gone
            Reply reply{error.isEmpty(), {}, error};
            for (const QString &name : waiter.names) {
                if (reply.ok && !all.contains(name)) {
                    reply.ok = false;
                    reply.error = QStringLiteral("Rigbus has no property %1").arg(name);
                }
                reply.values.insert(name, all.value(name));
            }
            waiter.callback(reply);
        }
        if (m_waiting.empty())
            return;
        if (m_man) {
            sendRead();
            return;
        }
        const auto stranded = std::move(m_waiting);
        m_waiting.clear();
        for (const Waiter &waiter : stranded) {
            if (waiter.context)
                waiter.callback(Reply{false, {}, QStringLiteral("Rigbus is not reachable")});
        }
    });
}

void RigbusLink::command(const QString &name, const QVariantList &args, QObject *context, Callback callback)
{
    if (!m_man) {
        callback(Reply{false, {}, QStringLiteral("Rigbus is not reachable")});
        return;
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(m_man->service(), m_man->path(), Rigbus::manInterface(), name);
    call.setArguments(args);
    call.setAutoStartService(false);
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, m_callTimeoutMs), context);
    connect(watcher, &QDBusPendingCallWatcher::finished, context,
            [this, name, watcher, callback = std::move(callback)] {
                watcher->deleteLater();
                const QDBusMessage answer = watcher->reply();
                if (answer.type() == QDBusMessage::ReplyMessage) {
                    callback(Reply{true, {}, {}});
                    return;
                }
                Reply failed{false, {}, QStringLiteral("%1 failed: %2").arg(name, answer.errorMessage())};
                failed.timedOut = answer.errorName() == QLatin1String("org.freedesktop.DBus.Error.NoReply");
                if (answer.errorName() == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown"))
                    detach(failed.error);
                callback(failed);
            });
}
