// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Hub.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <functional>

// The way out to listeners, which the server provides over the bus.
class SinkCaller
{
public:
    enum class Outcome {
        Answered,
        Failed,   // answered with an error: skipped this time
        TimedOut, // no answer even within the caller's own, long timeout: dropped
        Gone,     // no such listener any more: dropped
    };
    using Done = std::function<void(Outcome)>;

    virtual ~SinkCaller() = default;
    // Calls `event` on the sink and reports exactly once through `done`, never before returning.
    // `done` may come long after the delivery has moved on.
    virtual void callSink(const RigMan::Sink &sink, const QString &event, Done done) = 0;
};

// Tells the listeners of one object of one event, one after another, each after the previous one
// has answered or `waitMs` has passed. The listeners are those advised when the delivery starts and
// still advised when their turn comes. The object is held until the last one has had its turn.
//
// A listener that lets the wait pass is overdue: later events pass it over, without waiting, until
// its answer comes after all; then it is told again. One that never answers is dropped when the
// caller gives up on it.
class EventDelivery : public QObject
{
    Q_OBJECT
public:
    static constexpr int DefaultWaitMs = 2000;

    // `finished` runs once every listener has had its turn; at once when there is none.
    static void start(RigbusHub *hub, quint64 man, const QString &event, SinkCaller *caller,
                      std::function<void()> finished, int waitMs = DefaultWaitMs);

private:
    EventDelivery(RigbusHub *hub, quint64 man, const QString &event, SinkCaller *caller,
                  std::function<void()> finished, int waitMs);
    void next();
    void waitPassed();
    // What an answer says about its listener, whenever it comes.
    static void settle(RigbusHub *hub, quint64 man, quint32 cookie, SinkCaller::Outcome outcome);

    RigbusHub *m_hub;
    quint64 m_man;
    QString m_event;
    SinkCaller *m_caller;
    std::function<void()> m_finished;
    QList<quint32> m_cookies;
    qsizetype m_position = 0;
    quint32 m_current = 0; // the listener whose answer is awaited, 0 for none
    QTimer m_wait;
};
