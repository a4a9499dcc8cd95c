// SPDX-License-Identifier: GPL-3.0-or-later
#include "RigbusLink.h"

#include "Log.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <RbConnector.h>
#include <RbMan.h>
#include <Rigbus.h>
#include <memory>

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
      m_watcher(Rigbus::serviceName(), bus, QDBusServiceWatcher::WatchForOwnerChange), m_mirror(mirrored())
{
    connect(&m_mirror, &RecordMirror::changed, this, &RigbusLink::mirrorChanged);
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &RigbusLink::attach);
    connect(&m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString &, const QString &, const QString &newOwner) {
                // The objects and the mirror belong to the Rigbus that gave them.
                if (m_man && newOwner != m_owner)
                    detach(newOwner.isEmpty() ? QStringLiteral("Rigbus left the bus")
                                              : QStringLiteral("another Rigbus took its name"));
                // One is there now: no need to wait for the next retry.
                if (!m_man && !newOwner.isEmpty())
                    m_retry.start(0);
            });
}

RigbusLink::~RigbusLink() = default;

const QStringList &RigbusLink::mirrored()
{
    static const QStringList names{QStringLiteral("Freq"), QStringLiteral("Mode"), QStringLiteral("Filter"),
                                   QStringLiteral("VFO"), QStringLiteral("PTT"), QStringLiteral("Split"),
                                   QStringLiteral("TXFreq"), QStringLiteral("CAT"),
                                   // The rig's own words for its mode and passband, beside Mode.
                                   QStringLiteral("RigMode"), QStringLiteral("RigWidth")};
    return names;
}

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
    m_owner = m_man->service();
    m_manPath = m_man->path();
    if (!m_mirror.follow(m_owner, m_manPath, {Rigbus::manInterface(), Rigbus::recordInterface()},
                         m_callTimeoutMs)) {
        detach(QStringLiteral("cannot follow Rigbus's record: %1").arg(m_mirror.error()));
        return;
    }
    m_everAttached = true;
    qCInfo(lcRigctld) << (m_failureLogged ? "Rigbus is reachable again" : "attached to Rigbus");
    m_failureLogged = false;
    emit attached();
}

void RigbusLink::detach(const QString &why)
{
    const bool wasAttached = m_man != nullptr;
    m_mirror.stop();
    // Answers still under way arrive through their own watchers; nothing here calls back into the
    // proxies, so they can go at once.
    m_man.reset();
    m_connector.reset();
    m_owner.clear();
    m_manPath.clear();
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

RigbusLink::Reply RigbusLink::fromMirror(const QStringList &names) const
{
    Reply reply{true, {}, {}};
    for (const QString &name : names) {
        const auto it = m_mirror.values().constFind(name);
        if (it == m_mirror.values().cend()) {
            return Reply{false, {}, QStringLiteral("%1 is not among the properties served").arg(name)};
        }
        reply.values.insert(name, *it);
    }
    return reply;
}

void RigbusLink::read(const QStringList &names, Callback callback)
{
    if (!m_man) {
        callback(Reply{false, {}, QStringLiteral("Rigbus is not reachable")});
        return;
    }
    if (!m_mirror.ready() && !m_mirror.reread(m_callTimeoutMs)) {
        callback(Reply{false, {}, QStringLiteral("cannot read Rigbus: %1").arg(m_mirror.error())});
        return;
    }
    if (!m_mirror.sync(m_callTimeoutMs)) {
        callback(Reply{false, {}, QStringLiteral("the bus did not answer: %1").arg(m_mirror.error())});
        return;
    }
    callback(fromMirror(names));
}

void RigbusLink::command(const QString &name, const QVariantList &args, QObject *context, Callback callback)
{
    call(Rigbus::manInterface(), name, args, context, std::move(callback));
}

void RigbusLink::writeFields(const QVariantMap &values, QObject *context, Callback callback)
{
    call(Rigbus::recordInterface(), QStringLiteral("SetFields"), {QVariant::fromValue(values)}, context,
         std::move(callback));
}

void RigbusLink::call(const QString &interface, const QString &name, const QVariantList &args,
                      QObject *context, Callback callback)
{
    if (!m_man) {
        callback(Reply{false, {}, QStringLiteral("Rigbus is not reachable")});
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(m_man->service(), m_man->path(), interface, name);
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
