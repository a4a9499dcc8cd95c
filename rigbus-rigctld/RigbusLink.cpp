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
#include <memory>

namespace {

constexpr int kRetryMs = 2000;
constexpr int kAttachTimeoutMs = 5000;
constexpr int kRetryAttachTimeoutMs = 1000;

const QString PropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString PropertiesChanged = QStringLiteral("PropertiesChanged");

QString errorText(const QDBusError &error)
{
    return error.message().isEmpty() ? error.name() : error.message();
}

} // namespace

RigbusLink::RigbusLink(const QDBusConnection &bus, QObject *parent)
    : QObject(parent), m_bus(bus),
      m_watcher(Rigbus::serviceName(), bus, QDBusServiceWatcher::WatchForOwnerChange)
{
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
    static const QStringList names{QStringLiteral("Freq"),   QStringLiteral("Mode"), QStringLiteral("Filter"),
                                   QStringLiteral("VFO"),    QStringLiteral("PTT"),  QStringLiteral("Split"),
                                   QStringLiteral("TXFreq"), QStringLiteral("CAT")};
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
    ++m_binding;
    // Subscribed first, then read: a change made between the two arrives as a signal after the
    // AddMatch, which the bus handles before it passes the read on, so none is missed.
    if (!subscribe()) {
        detach(QStringLiteral("cannot follow Rigbus's changes: %1").arg(errorText(m_bus.lastError())));
        return;
    }
    refresh();
    m_everAttached = true;
    qCInfo(lcRigctld) << (m_failureLogged ? "Rigbus is reachable again" : "attached to Rigbus");
    m_failureLogged = false;
    emit attached();
}

void RigbusLink::detach(const QString &why)
{
    const bool wasAttached = m_man != nullptr;
    unsubscribe();
    // Answers still under way arrive through their own watchers; nothing here calls back into the
    // proxies, so they can go at once.
    m_man.reset();
    m_connector.reset();
    m_owner.clear();
    m_manPath.clear();
    m_mirror.clear();
    m_mirrorReady = false;
    m_refreshInFlight = false;
    ++m_binding;
    if (!m_failureLogged) {
        qCWarning(lcRigctld).noquote() << QStringLiteral("%1: %2; clients get errors until it is back")
                                              .arg(wasAttached ? QStringLiteral("lost Rigbus")
                                                               : QStringLiteral("Rigbus is not reachable"),
                                                   why);
        m_failureLogged = true;
    }
    answerWaiting(QStringLiteral("Rigbus is not reachable"));
    if (!m_retry.isActive())
        m_retry.start(kRetryMs);
}

bool RigbusLink::subscribe()
{
    // Tied to the unique name, so the bus passes on no other sender's look-alike.
    m_subscribed = m_bus.connect(m_owner, m_manPath, PropertiesInterface, PropertiesChanged, this,
                                 SLOT(onPropertiesChanged(QDBusMessage)));
    return m_subscribed;
}

void RigbusLink::unsubscribe()
{
    if (m_subscribed)
        m_bus.disconnect(m_owner, m_manPath, PropertiesInterface, PropertiesChanged, this,
                         SLOT(onPropertiesChanged(QDBusMessage)));
    m_subscribed = false;
}

void RigbusLink::onPropertiesChanged(const QDBusMessage &message)
{
    // Any peer may send a signal shaped like Rigbus's: only the current Rigbus's, about the
    // object this link holds, count.
    if (!m_man || message.service() != m_owner || message.path() != m_manPath ||
        message.signature() != QLatin1String("sa{sv}as") ||
        message.arguments().at(0).toString() != Rigbus::manInterface())
        return;
    QVariantMap changed;
    message.arguments().at(1).value<QDBusArgument>() >> changed;
    QStringList invalidated;
    message.arguments().at(2).value<QDBusArgument>() >> invalidated;

    bool any = false;
    for (const QString &name : mirrored()) {
        const auto it = changed.constFind(name);
        if (it != changed.cend()) {
            m_mirror.insert(name, *it);
            if (m_refreshInFlight)
                m_changedDuringRefresh.insert(name);
            any = true;
        }
    }
    // A field said to have changed without its value is read again, and reads wait for it.
    for (const QString &name : invalidated) {
        if (mirrored().contains(name)) {
            m_mirrorReady = false;
            if (!m_refreshInFlight)
                refresh();
            break;
        }
    }
    if (any)
        emit mirrorChanged();
}

void RigbusLink::refresh()
{
    m_refreshInFlight = true;
    m_changedDuringRefresh.clear();
    const quint64 binding = m_binding;
    QDBusMessage getAll =
        QDBusMessage::createMethodCall(m_owner, m_manPath, PropertiesInterface, QStringLiteral("GetAll"));
    getAll.setArguments({Rigbus::manInterface()});
    getAll.setAutoStartService(false);
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(getAll, m_callTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, binding, watcher] {
        watcher->deleteLater();
        // Sent to a Rigbus this link has let go of since; the link taken after reads again.
        if (binding != m_binding)
            return;
        m_refreshInFlight = false;
        const QDBusMessage answer = watcher->reply();
        QVariantMap all;
        QString error;
        if (answer.type() == QDBusMessage::ReplyMessage && answer.arguments().size() == 1 &&
            answer.arguments().front().canConvert<QDBusArgument>()) {
            answer.arguments().front().value<QDBusArgument>() >> all;
            for (const QString &name : mirrored()) {
                if (!all.contains(name)) {
                    error = QStringLiteral("Rigbus has no property %1").arg(name);
                    break;
                }
            }
        } else {
            error = QStringLiteral("cannot read Rigbus: %1").arg(answer.errorMessage());
        }
        if (!error.isEmpty()) {
            // A slow answer is only slow: the next read asks again. A Rigbus that has left is
            // taken again when it is back.
            answerWaiting(error);
            if (answer.errorName() == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown"))
                detach(error);
            return;
        }
        // QtDBus may hand over this answer after change signals Rigbus sent later: a value such a
        // signal brought is newer than the one read here.
        for (const QString &name : mirrored()) {
            if (!m_changedDuringRefresh.contains(name))
                m_mirror.insert(name, all.value(name));
        }
        m_changedDuringRefresh.clear();
        m_mirrorReady = true;
        emit mirrorChanged();
        answerWaiting(QString());
    });
}

RigbusLink::Reply RigbusLink::fromMirror(const QStringList &names) const
{
    Reply reply{true, {}, {}};
    for (const QString &name : names) {
        const auto it = m_mirror.constFind(name);
        if (it == m_mirror.cend()) {
            return Reply{false, {}, QStringLiteral("%1 is not among the properties served").arg(name)};
        }
        reply.values.insert(name, *it);
    }
    return reply;
}

void RigbusLink::answerWaiting(const QString &error)
{
    // A callback may ask again; what it asks waits for the next round.
    const auto waiting = std::move(m_waiting);
    m_waiting.clear();
    for (const Waiter &waiter : waiting) {
        if (!waiter.context)
            continue; // its client has gone
        waiter.callback(error.isEmpty() ? fromMirror(waiter.names) : Reply{false, {}, error});
    }
}

void RigbusLink::read(const QStringList &names, QObject *context, Callback callback)
{
    if (!m_man) {
        callback(Reply{false, {}, QStringLiteral("Rigbus is not reachable")});
        return;
    }
    if (m_mirrorReady) {
        m_unordered.push_back(Waiter{context, names, std::move(callback)});
        if (!m_orderingInFlight)
            order();
        return;
    }
    m_waiting.push_back(Waiter{context, names, std::move(callback)});
    if (!m_refreshInFlight)
        refresh();
}

// A program that wrote to Rigbus and then asks us must read what it wrote. Rigbus sends its change
// signal before it answers the write, and the bus daemon passes both on in that order, so the
// signal is on our connection before the writer can ask; but QtDBus may not have handed it to
// this thread yet. The daemon's answer to a call made now comes in behind any such signal: once it
// is here, the mirror holds every change made before the reads were asked. One call serves every
// read that arrived before it went out.
void RigbusLink::order()
{
    m_orderingInFlight = true;
    auto batch = std::make_shared<std::vector<Waiter>>(std::move(m_unordered));
    m_unordered.clear();
    const QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId"));
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, m_callTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, batch] {
        watcher->deleteLater();
        m_orderingInFlight = false;
        for (Waiter &waiter : *batch) {
            if (!waiter.context)
                continue; // its client has gone
            if (m_mirrorReady) {
                waiter.callback(fromMirror(waiter.names));
            } else if (m_man) {
                m_waiting.push_back(std::move(waiter));
                if (!m_refreshInFlight)
                    refresh();
            } else {
                waiter.callback(Reply{false, {}, QStringLiteral("Rigbus is not reachable")});
            }
        }
        if (!m_unordered.empty())
            order();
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
