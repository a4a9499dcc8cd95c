// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Hub.h"

#include <QObject>
#include <QPointer>
#include <functional>

// The way out to listeners, which the server provides over the bus.
class SinkCaller
{
public:
    enum class Outcome {
        Answered,
        Failed,   // answered with an error: skipped this time
        TimedOut, // no answer within the bound: skipped, dropped when it happens again
        Gone,     // no such listener any more: dropped
    };
    using Done = std::function<void(Outcome)>;

    virtual ~SinkCaller() = default;
    // Calls `event` on the sink and reports exactly once through `done`, never before returning.
    virtual void callSink(const RigMan::Sink &sink, const QString &event, Done done) = 0;
};

// Tells the listeners of one object of one event, one after another, each after the previous one
// has answered. The listeners are those advised when the delivery starts and still advised when
// their turn comes. The object is held until the last one has answered.
class EventDelivery : public QObject
{
    Q_OBJECT
public:
    static constexpr int MissedRepliesBeforeDrop = 2;

    // `finished` runs once every listener has been told; at once when there is none.
    static void start(RigbusHub *hub, quint64 man, const QString &event, SinkCaller *caller,
                      std::function<void()> finished);

private:
    EventDelivery(RigbusHub *hub, quint64 man, const QString &event, SinkCaller *caller,
                  std::function<void()> finished);
    void next();
    void answered(quint32 cookie, SinkCaller::Outcome outcome);

    RigbusHub *m_hub;
    quint64 m_man;
    QString m_event;
    SinkCaller *m_caller;
    std::function<void()> m_finished;
    QList<quint32> m_cookies;
    qsizetype m_position = 0;
};
