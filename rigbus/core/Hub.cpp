// SPDX-License-Identifier: GPL-3.0-or-later
#include "Hub.h"

#include "Names.h"

#include <QLoggingCategory>
#include <algorithm>
#include <limits>

// Keeps the tables of connectors and rig-state objects, with a reference count per client on each.
// Creating the first connector makes the shared object; releases and client departures take
// references away, and destroyManIfUnheld() decides whether an object may go. The per-client sets
// mirror the reference tables and must change together with them. Operations that can empty the
// hub end in checkIdle(), so becameIdle() goes out after the tables have settled.
Q_LOGGING_CATEGORY(lcHub, "rigbus.hub", QtWarningMsg)

quint32 RigMan::advise(const QString &client, const QString &path)
{
    // Cookies are not reused after a sink is dropped, so a late reply to an old call cannot be
    // taken for one from a newer listener.
    const quint32 cookie = m_nextCookie++;
    m_sinks.emplace(cookie, Sink{cookie, client, path});
    return cookie;
}

bool RigMan::unadvise(quint32 cookie, const QString &client)
{
    const auto it = m_sinks.find(cookie);
    // An unknown cookie and another client's cookie give the same false, and neither changes
    // anything.
    if (it == m_sinks.end() || it->second.client != client)
        return false;
    m_sinks.erase(it);
    return true;
}

void RigMan::dropSink(quint32 cookie)
{
    m_sinks.erase(cookie);
}

void RigMan::dropSinksOf(const QString &client)
{
    std::erase_if(m_sinks, [&](const auto &entry) { return entry.second.client == client; });
}

RigMan::Sink *RigMan::sink(quint32 cookie)
{
    // The pointer stays valid while other sinks come and go, since map nodes do not move, but not
    // once this sink is erased.
    const auto it = m_sinks.find(cookie);
    return it == m_sinks.end() ? nullptr : &it->second;
}

QList<quint32> RigMan::cookies() const
{
    QList<quint32> result;
    result.reserve(qsizetype(m_sinks.size()));
    for (const auto &entry : m_sinks)
        result.append(entry.first);
    return result;
}

ChangeCounter *RigMan::signalCounter(QString *error)
{
    // Once made, the counter is returned again as it is and error is left alone. A null result is
    // not remembered, so the next request tries again.
    if (!m_signals)
        m_signals = ChangeCounter::create(error);
    return m_signals.get();
}

RigbusHub::RigbusHub(QObject *parent) : QObject(parent) {}

RigbusHub::~RigbusHub() = default;

quint64 RigbusHub::createConnector(const QString &client, Failure *failure)
{
    // 32767 is also the largest qint16, so refusing here keeps the increment of m_connectorCount
    // from overflowing. Nothing has been changed yet, and the 0 returned is no valid id because
    // ids start at 1.
    if (m_connectorCount == MaxConnectors) {
        *failure = {QString::fromLatin1(RigbusErrors::Overflow),
                    QStringLiteral("Overflow: %1 connectors are alive already").arg(MaxConnectors)};
        return 0;
    }
    if (m_sharedMan == 0)
        m_sharedMan = newMan();
    ++m_connectorCount;
    m_idle = false;

    const quint64 id = m_nextConnector++;
    m_connectors.insert(id, Counts{{client, 1}});
    m_connectorsOf[client].insert(id);
    qCDebug(lcHub) << "connector" << id << "for" << client << "count" << m_connectorCount;
    return id;
}

quint64 RigbusHub::connectorRbMan(quint64 connector, const QString &client, Failure *failure)
{
    Q_ASSERT(m_connectors.contains(connector) && m_sharedMan != 0);
    ManEntry &entry = *m_men.at(m_sharedMan);
    // A client's first request creates its count at 0 and raises it to 1. Two requests make 2, and
    // the client then has to call releaseMan() twice to let go.
    quint32 &count = entry.references[client];
    if (count == std::numeric_limits<quint32>::max()) {
        *failure = {QString::fromLatin1(RigbusErrors::Overflow),
                    QStringLiteral("Overflow: too many references to one object")};
        return 0;
    }
    ++count;
    m_menOf[client].insert(m_sharedMan);
    return m_sharedMan;
}

bool RigbusHub::releaseConnector(quint64 connector, const QString &client, Failure *failure)
{
    // The holder is checked first because dropConnectorReference() uses operator[] and subtracts:
    // for a client without an entry, 0 would wrap to a huge count.
    const auto it = m_connectors.constFind(connector);
    if (it == m_connectors.cend() || !it->contains(client)) {
        *failure = {QString::fromLatin1(RigbusErrors::NotHeld),
                    QStringLiteral("The caller holds no reference to connector %1").arg(connector)};
        return false;
    }
    dropConnectorReference(connector, client);
    checkIdle();
    return true;
}

bool RigbusHub::releaseMan(quint64 man, const QString &client, Failure *failure)
{
    const auto it = m_men.find(man);
    if (it == m_men.end() || !it->second->references.contains(client)) {
        *failure = {QString::fromLatin1(RigbusErrors::NotHeld),
                    QStringLiteral("The caller holds no reference to object %1").arg(man)};
        return false;
    }
    dropManReference(man, client);
    checkIdle();
    return true;
}

void RigbusHub::dropClient(const QString &client)
{
    // Sinks are removed from all objects, not just those the client holds, since they are kept
    // apart from the references.
    for (auto &entry : m_men)
        entry.second->man.dropSinksOf(client);

    // This is a copy, so it can still be counted for the log after forget() has removed the
    // original.
    const QSet<quint64> connectors = m_connectorsOf.value(client);
    for (const quint64 id : connectors) {
        const auto it = m_connectors.find(id);
        if (it == m_connectors.end())
            continue;
        // The client's whole entry goes, whatever its count, unlike a release, which takes one
        // reference.
        it->remove(client);
        if (it->isEmpty())
            destroyConnector(id);
    }
    const QSet<quint64> men = m_menOf.value(client);
    for (const quint64 id : men) {
        const auto it = m_men.find(id);
        if (it == m_men.end())
            continue;
        it->second->references.remove(client);
        destroyManIfUnheld(id);
    }
    forget(client);
    if (!connectors.isEmpty() || !men.isEmpty()) {
        qCDebug(lcHub) << client << "left, holding" << connectors.size() << "connectors and" << men.size()
                       << "objects";
        checkIdle();
    }
}

RigMan *RigbusHub::man(quint64 id) const
{
    const auto it = m_men.find(id);
    return it == m_men.end() ? nullptr : &it->second->man;
}

QList<quint64> RigbusHub::connectorIds() const
{
    QList<quint64> ids = m_connectors.keys();
    // Hash keys come in no fixed order; manIds() needs no sort because its map is ordered by id.
    std::sort(ids.begin(), ids.end());
    return ids;
}

QList<quint64> RigbusHub::manIds() const
{
    QList<quint64> ids;
    for (const auto &entry : m_men)
        ids.append(entry.first);
    return ids;
}

void RigbusHub::hold(quint64 man)
{
    ++m_men.at(man)->holds;
}

void RigbusHub::unhold(quint64 man)
{
    ManEntry &entry = *m_men.at(man);
    Q_ASSERT(entry.holds > 0);
    --entry.holds;
    // A client may have released its last reference during the hold; the object then ends here.
    destroyManIfUnheld(man);
    checkIdle();
}

quint64 RigbusHub::newMan()
{
    const quint64 id = m_nextMan++;
    auto entry = std::make_unique<ManEntry>();
    {
        // The lock covers just the insertion and is free again before manCreated(), so a slot may
        // take it.
        const QMutexLocker locker(&m_tableLock);
        m_men.emplace(id, std::move(entry));
    }
    qCDebug(lcHub) << "new rig-state object" << id;
    emit manCreated(id);
    return id;
}

void RigbusHub::dropConnectorReference(quint64 connector, const QString &client)
{
    Counts &counts = m_connectors[connector];
    if (--counts[client] == 0) {
        counts.remove(client);
        auto it = m_connectorsOf.find(client);
        if (it != m_connectorsOf.end()) {
            it->remove(connector);
            if (it->isEmpty())
                m_connectorsOf.erase(it);
        }
    }
    if (counts.isEmpty())
        destroyConnector(connector);
}

void RigbusHub::dropManReference(quint64 man, const QString &client)
{
    ManEntry &entry = *m_men.at(man);
    // The per-client set loses the object only when the count reaches 0: from 2 to 1 the client
    // still holds it and dropClient() must still find it.
    if (--entry.references[client] == 0) {
        entry.references.remove(client);
        auto it = m_menOf.find(client);
        if (it != m_menOf.end()) {
            it->remove(man);
            if (it->isEmpty())
                m_menOf.erase(it);
        }
    }
    destroyManIfUnheld(man);
}

void RigbusHub::destroyConnector(quint64 connector)
{
    m_connectors.remove(connector);
    --m_connectorCount;
    qCDebug(lcHub) << "connector" << connector << "gone, count" << m_connectorCount;
    if (m_connectorCount == 0) {
        const quint64 shared = m_sharedMan;
        // Cleared first, because destroyManIfUnheld() spares whatever m_sharedMan names. If
        // clients or calls still hold the old object it lives on, while the next connector gets a
        // new one.
        m_sharedMan = 0;
        destroyManIfUnheld(shared);
    }
}

void RigbusHub::destroyManIfUnheld(quint64 man)
{
    const auto it = m_men.find(man);
    if (it == m_men.end() || man == m_sharedMan || !it->second->references.isEmpty() || it->second->holds > 0)
        return;
    // The entry leaves the table under the lock but is destroyed after it, so readers do not wait
    // for the destructor. By the time manDestroyed() is emitted, man() gives null for this id.
    std::unique_ptr<ManEntry> entry;
    {
        const QMutexLocker locker(&m_tableLock);
        entry = std::move(it->second);
        m_men.erase(it);
    }
    entry.reset();
    qCDebug(lcHub) << "rig-state object" << man << "gone";
    emit manDestroyed(man);
}

void RigbusHub::forget(const QString &client)
{
    m_connectorsOf.remove(client);
    m_menOf.remove(client);
}

void RigbusHub::checkIdle()
{
    // m_idle starts true and createConnector() clears it, so the signal goes out once per busy
    // period and not at startup.
    if (!m_idle && isIdle()) {
        m_idle = true;
        emit becameIdle();
    }
}
