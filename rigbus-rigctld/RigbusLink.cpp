// SPDX-License-Identifier: GPL-3.0-or-later
#include "RigbusLink.h"

#include "Log.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <Rigbus.h>

namespace {

// Serves reads from the record that m_session keeps and sends commands and field writes to Rigbus
// as asynchronous D-Bus calls. A read checks the attachment, rereads the record if it is not
// ready, waits for syncThen() and only then copies values out through fromMirror(). command() and
// writeFields() both end in call(), which addresses the owner and path m_session holds. While
// nothing is attached, both paths report failure through the callback, so start() has to come
// first.
RigbusSession::Options sessionOptions()
{
    RigbusSession::Options options;
    // A Rigbus slower than this counts as gone for that request.
    options.callTimeoutMs = 1000;
    // Patient the first time, when D-Bus may have to start Rigbus; brief afterwards, since every
    // client waits while an attach runs.
    options.attachTimeoutMs = 5000;
    options.reattachTimeoutMs = 1000;
    options.firstRetryMs = 500;
    options.maxRetryMs = 2000;
    options.log = lcRigctld;
    return options;
}

} // namespace

RigbusLink::RigbusLink(const QDBusConnection &bus, QObject *parent)
    : QObject(parent), m_bus(bus), m_session(bus, sessionOptions())
{
    // The fields and signal connections are in place before start() can run, so whatever the
    // session emits during the blocking attach is passed on.
    m_session.follow({Rigbus::manInterface(), Rigbus::recordInterface()}, mirrored());
    connect(&m_session, &RigbusSession::attached, this, &RigbusLink::attached);
    connect(&m_session, &RigbusSession::recordChanged, this, &RigbusLink::mirrorChanged);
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

// Blocking, but only at start and after Rigbus went away: while detached there is nothing the
// clients could be served from anyway.
void RigbusLink::start()
{
    m_session.attach();
}

RigbusLink::Reply RigbusLink::fromMirror(const QStringList &names) const
{
    Reply reply{true, {}, {}};
    for (const QString &name : names) {
        const auto it = m_session.record().constFind(name);
        // One bad name fails the whole read: asking for Freq and an unlisted name returns no
        // values, not even Freq. A listed name also fails while the record has no entry for it.
        if (!mirrored().contains(name) || it == m_session.record().cend())
            return Reply{false, {}, QStringLiteral("%1 is not among the properties served").arg(name)};
        reply.values.insert(name, *it);
    }
    return reply;
}

void RigbusLink::read(const QStringList &names, QObject *context, Callback callback, RigbusSession::Ask ask)
{
    // These early failures run the callback before read() returns, so a caller must set its own
    // state first, as RigctlSession::read() does with m_busy.
    if (!m_session.isAttached()) {
        callback(Reply{false, {}, QStringLiteral("Rigbus is not reachable")});
        return;
    }
    QString why;
    if (!m_session.recordReady() && !m_session.reread(&why)) {
        callback(Reply{false, {}, QStringLiteral("cannot read Rigbus: %1").arg(why)});
        return;
    }
    m_session.syncThen(m_session.callTimeout(), ask, context,
                       [this, names, callback = std::move(callback)](bool inOrder) {
                           // The attachment is tested again because it can end while the sync is
                           // under way. The values are picked here, not when the read was asked
                           // for.
                           if (!inOrder)
                               callback(Reply{false, {}, QStringLiteral("the bus did not answer")});
                           else if (!m_session.isAttached())
                               callback(Reply{false, {}, QStringLiteral("Rigbus is not reachable")});
                           else
                               callback(fromMirror(names));
                       });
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

// Commands go out without waiting: one client's slow request never holds up another's.
void RigbusLink::call(const QString &interface, const QString &name, const QVariantList &args,
                      QObject *context, Callback callback)
{
    if (!m_session.isAttached()) {
        callback(Reply{false, {}, QStringLiteral("Rigbus is not reachable")});
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(m_session.owner(), m_session.path(), interface, name);
    call.setArguments(args);
    // A command must not make the bus launch Rigbus; with nobody there it fails instead.
    call.setAutoStartService(false);
    // The watcher is a child of context, so it dies with it and the callback never runs; the
    // message has gone out by then and may still be acted on.
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, m_session.callTimeout()), context);
    connect(watcher, &QDBusPendingCallWatcher::finished, context,
            [this, name, watcher, callback = std::move(callback)] {
                watcher->deleteLater();
                const QDBusMessage answer = watcher->reply();
                if (answer.type() == QDBusMessage::ReplyMessage) {
                    callback(Reply{true, {}, {}});
                    return;
                }
                Reply failed{false, {}, QStringLiteral("%1 failed: %2").arg(name, answer.errorMessage())};
                // This flag makes RigctlSession answer RPRT -5 rather than RPRT -6.
                failed.timedOut = answer.errorName() == QLatin1String("org.freedesktop.DBus.Error.NoReply");
                // Only a missing service gives up the session, before the callback runs; a
                // time-out leaves it as it is.
                if (answer.errorName() == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown"))
                    m_session.lose(failed.error);
                callback(failed);
            });
}
