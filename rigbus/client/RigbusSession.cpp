// SPDX-License-Identifier: GPL-3.0-or-later
#include "RigbusSession.h"

#include "ClientCall.h"
#include "RbConnector.h"
#include "Rigbus.h"
#include "RigbusCalls.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QLoggingCategory>
#include <QPointer>
#include <algorithm>

namespace {

const QString kPropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kPropertiesChanged = QStringLiteral("PropertiesChanged");

QVariant plain(const QVariant &value)
{
    return value.metaType() == QMetaType::fromType<QDBusVariant>() ? value.value<QDBusVariant>().variant()
                                                                   : value;
}

// The a{sv} of a GetAll answer or a change signal, only the fields named (all when none are), or
// nothing when it is something else. A program that follows a few fields of the record steps over
// the others as they are read, rather than building them first.
std::optional<QVariantMap> propertyMap(const QVariant &argument, const QSet<QString> &fields)
{
    const auto wanted = [&](const QString &name) { return fields.isEmpty() || fields.contains(name); };
    QVariantMap out;
    if (argument.metaType() == QMetaType::fromType<QVariantMap>()) {
        const QVariantMap map = argument.toMap();
        for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
            if (wanted(it.key()))
                out.insert(it.key(), plain(it.value()));
        }
        return out;
    }
    if (argument.metaType() != QMetaType::fromType<QDBusArgument>())
        return std::nullopt;
    const QDBusArgument map = argument.value<QDBusArgument>();
    if (map.currentSignature() != QLatin1String("a{sv}"))
        return std::nullopt;
    map.beginMap();
    while (!map.atEnd()) {
        QString name;
        QDBusVariant value;
        map.beginMapEntry();
        map >> name >> value;
        map.endMapEntry();
        if (wanted(name))
            out.insert(name, value.variant());
    }
    map.endMap();
    return out;
}

QDBusMessage getAll(const QString &owner, const QString &path, const QString &interface)
{
    return RigbusClient::propertyGetAll(owner, path, interface);
}

} // namespace

QDBusError RigbusSession::notAttached()
{
    return RigbusClient::makeError(QDBusError::errorString(QDBusError::ServiceUnknown),
                                   QStringLiteral("Rigbus is not reachable"));
}

RigbusSession::RigbusSession(const QDBusConnection &bus, const Options &options, QObject *parent)
    : QObject(parent), m_bus(bus), m_options(options), m_backoff(options.firstRetryMs, options.maxRetryMs),
      m_watcher(Rigbus::serviceName(), bus, QDBusServiceWatcher::WatchForOwnerChange)
{
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &RigbusSession::retry);
    m_tell.setSingleShot(true);
    m_tell.setInterval(0);
    connect(&m_tell, &QTimer::timeout, this, &RigbusSession::tell);
    m_reread.setSingleShot(true);
    m_reread.setInterval(0);
    connect(&m_reread, &QTimer::timeout, this, [this] {
        QString why;
        if (m_rig.man && !m_losing && !reread(&why))
            failRead(why);
    });
    connect(&m_inbox, &RigbusSessionInbox::message, this, &RigbusSession::onPropertiesChanged);
    // A Rigbus that vanished (crash, kill) is noticed at once rather than at the next call.
    connect(&m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString &, const QString &, const QString &newOwner) { ownerChanged(newOwner); });
}

// The reads still out go first: their answers then reach nobody.
RigbusSession::~RigbusSession()
{
    m_reads.clear();
    subscribe(false);
    m_rig = RigbusHold();
}

void RigbusSession::logTrouble(const QString &text)
{
    if (!m_options.log)
        return;
    if (!m_trouble.begins()) {
        qCDebug(m_options.log).noquote() << text;
        return;
    }
    qCWarning(m_options.log).noquote() << text;
}

void RigbusSession::logInfo(const QString &text)
{
    if (m_options.log)
        qCInfo(m_options.log).noquote() << text;
}

bool RigbusSession::attach(QString *error, int timeoutMs)
{
    if (m_stopped)
        return false;
    m_retry.stop();
    const int timeout = timeoutMs >= 0   ? timeoutMs
                        : m_everAttached ? m_options.reattachTimeoutMs
                                         : m_options.attachTimeoutMs;
    // To a Rigbus that took the name by its unique name: that never starts another one.
    RigbusHold rig = holdRigbus(m_bus, timeout, m_nextOwner);
    if (!rig) {
        if (error)
            *error = RigbusClient::errorText(rig.error);
        if (!m_rig.man) {
            logTrouble(m_options.retries
                           ? QStringLiteral("Rigbus is not reachable: %1; retrying, at most every %2 s")
                                 .arg(rig.errorText())
                                 .arg(m_backoff.maxMs() / 1000.0)
                           : QStringLiteral("Rigbus is not reachable: %1").arg(rig.errorText()));
            scheduleRetry();
        }
        return false; // the old pair, if any, stays
    }
    return take(std::move(rig), error);
}

bool RigbusSession::take(RigbusHold rig, QString *error)
{
    rig.connector->setTimeout(m_options.callTimeoutMs);
    rig.man->setTimeout(m_options.callTimeoutMs);
    m_reads.clear();
    subscribe(false);
    // Only now may the old pair go: the new connector keeps the shared record alive across the swap.
    m_rig = std::move(rig);
    m_owner = m_rig.man->service();
    m_path = m_rig.man->path();
    m_nextOwner.clear();
    m_losing = false;
    m_record.clear();
    m_ready = false;
    if (!m_interfaces.isEmpty()) {
        // Subscribed before the whole read, so that no change falls between the two.
        subscribe(true);
        QString why;
        if (!reread(&why)) {
            if (error)
                *error = why;
            release(QStringLiteral("cannot read the record: %1").arg(why));
            return false;
        }
    }
    m_backoff.reset();
    if (m_trouble.ends())
        logInfo(QStringLiteral("Rigbus is reachable again"));
    else if (!m_everAttached)
        logInfo(QStringLiteral("attached to Rigbus"));
    m_everAttached = true;
    emit attached();
    return true;
}

void RigbusSession::stop()
{
    m_stopped = true;
    m_retry.stop();
    m_reread.stop();
    m_tell.stop();
    m_reads.clear();
    subscribe(false);
    m_rig = RigbusHold();
    m_owner.clear();
    m_path.clear();
}

void RigbusSession::lose(const QString &why)
{
    if (!m_rig.man || m_losing)
        return;
    // Never torn down from inside one of the proxy's own calls or events.
    m_losing = true;
    const QString owner = m_owner;
    QTimer::singleShot(0, this, [this, why, owner] {
        if (!m_losing || m_owner != owner)
            return; // taken again meanwhile, or stopped
        if (m_callDepth > 0) {
            m_losing = false;
            lose(why);
            return;
        }
        release(why);
    });
}

void RigbusSession::release(const QString &why)
{
    const bool wasAttached = m_rig.man != nullptr;
    m_reads.clear();
    m_reread.stop();
    subscribe(false);
    m_rig = RigbusHold();
    m_owner.clear();
    m_path.clear();
    m_losing = false;
    m_record.clear();
    m_ready = false;
    if (wasAttached) {
        logTrouble(m_options.retries ? QStringLiteral("lost Rigbus: %1; retrying").arg(why)
                                     : QStringLiteral("lost Rigbus: %1").arg(why));
        emit detached(why);
    }
    if (!m_nextOwner.isEmpty())
        m_retry.start(0);
    else
        scheduleRetry();
}

void RigbusSession::scheduleRetry()
{
    if (m_stopped || m_retry.isActive())
        return;
    if (m_options.retries || !m_nextOwner.isEmpty())
        m_retry.start(m_backoff.next());
}

void RigbusSession::retry()
{
    if (m_stopped || (m_rig.man && !m_losing))
        return;
    if (m_losing) {
        m_retry.start(0); // after the letting go, which is queued
        return;
    }
    attach();
}

void RigbusSession::ownerChanged(const QString &newOwner)
{
    if (m_stopped)
        return;
    m_nextOwner = newOwner;
    if (m_rig.man && newOwner != m_owner) {
        // The objects and the copy belong to the Rigbus that gave them.
        lose(newOwner.isEmpty() ? QStringLiteral("Rigbus left the bus")
                                : QStringLiteral("another Rigbus took its name"));
        return;
    }
    // A session that never attached waits for its program's first attach().
    if (!m_rig.man && !newOwner.isEmpty() && (m_everAttached || m_options.retries)) {
        // One is there now: no need to wait for the next retry.
        m_backoff.reset();
        m_retry.start(0);
    }
}

// ---- Following ----------------------------------------------------------------------------

void RigbusSession::follow(const QStringList &interfaces, const QStringList &fields)
{
    m_interfaces = interfaces;
    m_fields = QSet<QString>(fields.cbegin(), fields.cend());
}

void RigbusSession::setListening(bool on)
{
    m_listening = on;
    subscribe(on && !m_interfaces.isEmpty());
}

void RigbusSession::subscribe(bool on)
{
    on = on && m_listening;
    if (on == m_subscribed || m_owner.isEmpty())
        return;
    // The sender is the unique name of the Rigbus attached to: the bus passes on no other sender's
    // signal of this name and path.
    m_signalCount.reset(); // counts what is taken in while listening, from a known start
    if (on) {
        m_subscribed = m_bus.connect(m_owner, m_path, kPropertiesInterface, kPropertiesChanged, &m_inbox,
                                     SLOT(take(QDBusMessage)));
        if (m_subscribed)
            watchSignalCount();
    } else {
        m_subscribed = !m_bus.disconnect(m_owner, m_path, kPropertiesInterface, kPropertiesChanged, &m_inbox,
                                         SLOT(take(QDBusMessage)));
    }
}

// Without the count every sync() asks the bus: slower, but the same answer.
void RigbusSession::watchSignalCount()
{
    if (!m_bus.connectionCapabilities().testFlag(QDBusConnection::UnixFileDescriptorPassing))
        return;
    const auto call = RbManRecordCalls::SignalCount(m_owner, m_path);
    const QDBusMessage answer = m_bus.call(call.message, QDBus::Block, m_options.callTimeoutMs);
    // The signals sent before the answer are in the count it gives, and in here once these are.
    QCoreApplication::sendPostedEvents(&m_inbox, QEvent::MetaCall);
    QString why;
    if (const auto count = call.read(answer); !count) {
        why = RigbusClient::errorText(count.error());
    } else if (auto view = ChangeCounterView::map(count->counter.fileDescriptor(), &why)) {
        m_signalCount = std::move(view);
        m_signalsTaken = count->count;
        return;
    }
    if (m_options.log)
        qCDebug(m_options.log).noquote() << "every read asks the bus: no count of Rigbus's signals:" << why;
}

void RigbusSession::onPropertiesChanged(const QDBusMessage &message)
{
    // Checked again here: whatever the match rules let through, only the Rigbus attached to speaks
    // for the record.
    if (!m_subscribed || message.service() != m_owner || message.path() != m_path)
        return;
    ++m_signalsTaken; // every one Rigbus counts, followed or not
    const QVariantList args = message.arguments();
    if (args.size() != 3 || !m_interfaces.contains(args.at(0).toString()))
        return;
    const auto news = propertyMap(args.at(1), m_fields);
    if (!news)
        return;
    const QVariantMap &changed = *news;
    QStringList invalidated;
    for (const QString &name : args.at(2).toStringList()) {
        if (m_fields.isEmpty() || m_fields.contains(name))
            invalidated << name;
    }
    if (changed.isEmpty() && invalidated.isEmpty())
        return;
    ++m_announcements;
    QStringList names = changed.keys();
    m_record.insert(changed);
    // Changed without its value: unknown until the whole record is read again, on the next turn.
    if (!invalidated.isEmpty()) {
        for (const QString &name : invalidated)
            m_record.remove(name);
        names += invalidated;
        m_ready = false;
        m_reread.start();
    }
    if (!m_reads.empty()) {
        for (const QString &name : std::as_const(names))
            m_announcedDuringRead.insert(name);
    }
    touched(names);
}

bool RigbusSession::applyGetAll(const QString &interface, const QDBusMessage &answer, QString *error,
                                const QSet<QString> &skip)
{
    if (answer.type() != QDBusMessage::ReplyMessage) {
        if (error)
            *error = answer.errorMessage().isEmpty() ? answer.errorName() : answer.errorMessage();
        return false;
    }
    const auto values = propertyMap(answer.arguments().value(0), m_fields);
    if (!values) {
        if (error)
            *error =
                QStringLiteral("GetAll(%1) answered with signature '%2'").arg(interface, answer.signature());
        return false;
    }
    QVariantMap taken = *values;
    for (const QString &name : skip)
        taken.remove(name);
    m_record.insert(taken);
    touched(taken.keys());
    return true;
}

bool RigbusSession::reread(QString *error)
{
    if (!m_rig.man) {
        if (error)
            *error = QStringLiteral("Rigbus is not reachable");
        return false;
    }
    // A read asked earlier without waiting would answer older than this one.
    m_reads.clear();
    bool readAgain = false;
    for (const QString &interface : std::as_const(m_interfaces)) {
        const QDBusMessage answer =
            m_bus.call(getAll(m_owner, m_path, interface), QDBus::Block, m_options.callTimeoutMs);
        // Changes announced before this answer are older than it: taken in first, then the answer
        // goes over them, so that none of them is taken later as if it were news.
        const quint64 before = m_announcements;
        QCoreApplication::sendPostedEvents(&m_inbox, QEvent::MetaCall);
        if (!applyGetAll(interface, answer, error))
            return false;
        // A signal that came in just after the answer was taken in with those before it, and the
        // older answer went over it. Nothing tells the two apart here, and the shared count says
        // the copy is current all the same, so a whole read without waiting (its answer taken in
        // order) sets any such field straight at once rather than leave it until it changes again.
        if (m_announcements != before)
            readAgain = true;
    }
    m_ready = true;
    m_failed = false;
    m_reread.stop();
    if (readAgain && !m_losing)
        readAll();
    return true;
}

namespace {

// A call the bus daemon answers itself: its answer comes in behind every signal it had for us.
QDBusMessage busRoundTrip()
{
    return QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                          QStringLiteral("/org/freedesktop/DBus"),
                                          QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId"));
}

} // namespace

bool RigbusSession::isCurrent(Ask ask) const
{
    // The count is there only while listening (subscribe() drops it).
    return ask == Ask::WhenBehind && m_signalCount && m_signalCount->value() == m_signalsTaken &&
           m_bus.isConnected();
}

bool RigbusSession::sync(int timeoutMs, Ask ask)
{
    if (isCurrent(ask))
        return true;
    const QDBusMessage answer = m_bus.call(busRoundTrip(), QDBus::Block, timeoutMs);
    QCoreApplication::sendPostedEvents(&m_inbox, QEvent::MetaCall);
    return answer.type() == QDBusMessage::ReplyMessage;
}

void RigbusSession::syncThen(int timeoutMs, Ask ask, QObject *context, std::function<void(bool)> done)
{
    if (isCurrent(ask)) {
        done(true);
        return;
    }
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(busRoundTrip(), timeoutMs), context);
    connect(watcher, &QDBusPendingCallWatcher::finished, context,
            [self = QPointer<RigbusSession>(this), watcher, done = std::move(done)] {
                watcher->deleteLater();
                // The signals that came before the answer were queued before it, and are taken in
                // already; this makes sure of it, as sync() does.
                if (self)
                    QCoreApplication::sendPostedEvents(&self->m_inbox, QEvent::MetaCall);
                done(watcher->reply().type() == QDBusMessage::ReplyMessage);
            });
}

bool RigbusSession::requestRead()
{
    if (!m_rig.man || m_losing || !m_reads.empty() || m_interfaces.isEmpty())
        return false;
    // While Rigbus's count says every signal it sent is in, the copy is the record already, and
    // a whole read would bring back what is here: only whether Rigbus answers is news, and a Ping
    // tells that for a fraction of what some sixty properties cost both sides, and of what telling
    // the program the same record again costs it. After a failed read the record is read and told
    // whole again, as the program has been told it is unknown.
    if (m_ready && !m_failed && isCurrent(Ask::WhenBehind))
        probe();
    else
        readAll();
    return true;
}

void RigbusSession::readAll()
{
    m_announcedDuringRead.clear();
    m_readsLeft = int(m_interfaces.size());
    // The record counts as read whole once every interface's answer is in it.
    auto applied = std::make_shared<qsizetype>(0);
    for (const QString &interface : std::as_const(m_interfaces)) {
        auto watcher = std::make_unique<QDBusPendingCallWatcher>(
            m_bus.asyncCall(getAll(m_owner, m_path, interface), m_options.callTimeoutMs));
        connect(watcher.get(), &QDBusPendingCallWatcher::finished, this,
                [this, interface, applied](QDBusPendingCallWatcher *read) {
                    const QDBusMessage answer = read->reply();
                    QString why;
                    if (answer.type() != QDBusMessage::ReplyMessage) {
                        why = answer.errorMessage().isEmpty() ? answer.errorName() : answer.errorMessage();
                        failRead(why);
                    } else if (!applyGetAll(interface, answer, &why, m_announcedDuringRead)) {
                        failRead(why);
                    } else if (++*applied == m_interfaces.size()) {
                        m_failed = false;
                    }
                    readAnswered();
                });
        m_reads.push_back(std::move(watcher));
    }
}

void RigbusSession::probe()
{
    const quint64 asked = m_announcements;
    m_readsLeft = 1;
    auto watcher = std::make_unique<QDBusPendingCallWatcher>(
        m_bus.asyncCall(RigbusClient::peerPing(m_owner, m_path), m_options.callTimeoutMs));
    connect(watcher.get(), &QDBusPendingCallWatcher::finished, this,
            [this, asked](QDBusPendingCallWatcher *ping) {
                const QDBusMessage answer = ping->reply();
                // The signals Rigbus sent before it answered came in ahead of the answer: when the
                // count still says all are in, the copy is the record and there is nothing to tell.
                const bool behind = answer.type() == QDBusMessage::ReplyMessage && asked == m_announcements &&
                                    !(m_ready && isCurrent(Ask::WhenBehind));
                if (answer.type() != QDBusMessage::ReplyMessage)
                    failRead(answer.errorMessage().isEmpty() ? answer.errorName() : answer.errorMessage());
                readAnswered();
                if (behind && m_rig.man && !m_losing)
                    readAll(); // one went astray after all
            });
    m_reads.push_back(std::move(watcher));
}

void RigbusSession::failRead(const QString &why)
{
    m_failed = true;
    emit readFailed(why);
}

// Never deleted inside its own signal: the last answer lets the batch go later.
void RigbusSession::readAnswered()
{
    if (--m_readsLeft > 0)
        return;
    for (auto &done : m_reads)
        done.release()->deleteLater();
    m_reads.clear();
}

void RigbusSession::touched(const QStringList &names)
{
    for (const QString &name : names)
        m_untold.insert(name);
    if (!m_untold.isEmpty() && !m_tell.isActive())
        m_tell.start();
}

// On a later turn, once for a burst: a listener may call in again, which must not happen inside
// the taking in of signals.
void RigbusSession::tell()
{
    if (m_untold.isEmpty())
        return;
    QStringList names(m_untold.cbegin(), m_untold.cend());
    m_untold.clear();
    std::sort(names.begin(), names.end());
    emit recordChanged(names);
}
