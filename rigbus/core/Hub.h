// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ChangeCounter.h"
#include "RecordDetail.h"
#include "RigRecord.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>
#include <map>
#include <memory>

// One rig-state object: its record and the listeners advised to it.
class RigMan
{
public:
    struct Sink
    {
        quint32 cookie;
        QString client; // unique bus name of the process that advised it
        QString path;
        // An event call that it did not answer within the delivery's wait is still out. Until it
        // answers, later events pass it over, so that a hung listener holds up one command only.
        bool overdue = false;
    };

    RigRecord &record() { return m_record; }
    const RigRecord &record() const { return m_record; }
    RecordDetail &detail() { return m_detail; }
    const RecordDetail &detail() const { return m_detail; }

    quint32 advise(const QString &client, const QString &path);
    // Only the client that advised a sink may take it back.
    bool unadvise(quint32 cookie, const QString &client);
    void dropSink(quint32 cookie);
    void dropSinksOf(const QString &client);
    Sink *sink(quint32 cookie);
    // Cookies in the order the listeners are told: the order in which they were advised.
    QList<quint32> cookies() const;

    // Called for each change signal, before it goes out.
    void countSignal()
    {
        if (m_signals)
            m_signals->add();
    }
    // The count of change signals from now on, made when a client first asks for it; null, with
    // the reason, where it cannot be made.
    ChangeCounter *signalCounter(QString *error);

private:
    std::unique_ptr<ChangeCounter> m_signals;
    RigRecord m_record;
    RecordDetail m_detail;
    std::map<quint32, Sink> m_sinks; // cookies only grow, so key order is advise order
    quint32 m_nextCookie = 1;
};

// The component's module state: connectors, the rig-state objects, and who holds what.
//
// References are counted per client (its unique bus name) and per object. A connector lives while
// any client holds it; the shared object (SharedMan) is created by the first connector and let go
// with the last one; any object ends when neither the module, a client nor a call in progress
// holds it. A client that leaves loses all of its references and listeners at once.
class RigbusHub : public QObject
{
    Q_OBJECT
public:
    static constexpr int MaxConnectors = 32767;

    struct Failure
    {
        QString name; // one of RigbusErrors
        QString message;
    };

    explicit RigbusHub(QObject *parent = nullptr);
    ~RigbusHub() override;

    // Each returns 0 / false and fills `failure` when refused.
    quint64 createConnector(const QString &client, Failure *failure);
    quint64 connectorRbMan(quint64 connector, const QString &client, Failure *failure);
    bool releaseConnector(quint64 connector, const QString &client, Failure *failure);
    bool releaseMan(quint64 man, const QString &client, Failure *failure);
    void dropClient(const QString &client);

    bool hasConnector(quint64 connector) const { return m_connectors.contains(connector); }
    RigMan *man(quint64 id) const;
    // Objects are added to and taken from the table only under this lock, so that another thread
    // may look one up and read it while holding it. Everything else happens in the hub's thread.
    QMutex &tableLock() const { return m_tableLock; }
    QList<quint64> connectorIds() const;
    QList<quint64> manIds() const;

    qint16 connectorCount() const { return m_connectorCount; }
    quint64 sharedMan() const { return m_sharedMan; }
    bool isIdle() const { return m_connectors.isEmpty() && m_men.empty(); }

    // Keeps an object alive for the length of a call, whatever happens to its references meanwhile.
    void hold(quint64 man);
    void unhold(quint64 man);

signals:
    void manCreated(quint64 id);
    void manDestroyed(quint64 id);
    void becameIdle();

private:
    struct ManEntry
    {
        RigMan man;
        QHash<QString, quint32> references;
        int holds = 0;
    };
    using Counts = QHash<QString, quint32>;

    quint64 newMan();
    void dropConnectorReference(quint64 connector, const QString &client);
    void dropManReference(quint64 man, const QString &client);
    void destroyConnector(quint64 connector);
    void destroyManIfUnheld(quint64 man);
    void forget(const QString &client);
    void checkIdle(); // emits becameIdle() on the step from busy to idle

    QHash<quint64, Counts> m_connectors;
    std::map<quint64, std::unique_ptr<ManEntry>> m_men;
    mutable QMutex m_tableLock;
    QHash<QString, QSet<quint64>> m_connectorsOf; // per client, so a departure costs what it held
    QHash<QString, QSet<quint64>> m_menOf;
    qint16 m_connectorCount = 0;
    quint64 m_sharedMan = 0;
    quint64 m_nextConnector = 1;
    quint64 m_nextMan = 1;
    bool m_idle = true;
};
