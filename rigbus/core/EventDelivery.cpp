// SPDX-License-Identifier: GPL-3.0-or-later
#include "EventDelivery.h"

#include <QLoggingCategory>

// Sends one event to a snapshot of an object's listener cookies, with one outgoing call awaited at
// a time. start() creates a delivery that deletes itself; next() makes a call and returns, and
// either the reply or the timer leads back into next(). m_current says whose reply may advance the
// walk, so a reply that comes after the timer only updates its listener through settle().
Q_LOGGING_CATEGORY(lcEvents, "rigbus.events", QtWarningMsg)

void EventDelivery::start(RigbusHub *hub, quint64 man, const QString &event, SinkCaller *caller,
                          std::function<void()> finished, int waitMs)
{
    RigMan *object = hub->man(man);
    if (!object || object->cookies().isEmpty()) {
        finished();
        return;
    }
    auto *delivery = new EventDelivery(hub, man, event, caller, std::move(finished), waitMs);
    delivery->next();
}

EventDelivery::EventDelivery(RigbusHub *hub, quint64 man, const QString &event, SinkCaller *caller,
                             std::function<void()> finished, int waitMs)
    : QObject(hub), m_hub(hub), m_man(man), m_event(event), m_caller(caller), m_finished(std::move(finished)),
      m_cookies(hub->man(man)->cookies())
{
    // This hold keeps the object in the hub's table until next() gives it back, which is why
    // next() and waitPassed() use man() without a null check.
    m_hub->hold(m_man);
    m_wait.setSingleShot(true);
    m_wait.setInterval(waitMs);
    connect(&m_wait, &QTimer::timeout, this, &EventDelivery::waitPassed);
}

void EventDelivery::next()
{
    RigMan *object = m_hub->man(m_man);
    while (m_position < m_cookies.size()) {
        const quint32 cookie = m_cookies.at(m_position++);
        const RigMan::Sink *sink = object->sink(cookie);
        if (!sink || sink->overdue)
            continue; // unadvised since the event started, or still silent about an earlier one
        m_current = cookie;
        m_wait.start();
        QPointer<EventDelivery> self(this);
        QPointer<RigbusHub> hub(m_hub);
        const quint64 man = m_man;
        // The reply may outlive both the delivery and the hub, so the callback keeps guarded
        // pointers and its own copy of the id.
        m_caller->callSink(*sink, m_event, [self, hub, man, cookie](SinkCaller::Outcome outcome) {
            if (hub)
                settle(hub, man, cookie, outcome);
            if (self && self->m_current == cookie) {
                self->m_wait.stop();
                self->m_current = 0;
                self->next();
            }
        });
        return;
    }
    // The finisher runs before unhold(), which may destroy the object.
    m_finished();
    deleteLater();
    m_hub->unhold(m_man);
}

void EventDelivery::waitPassed()
{
    if (RigMan::Sink *sink = m_hub->man(m_man)->sink(m_current)) {
        qCInfo(lcEvents) << "listener" << sink->client << sink->path << "did not answer" << m_event
                         << "within" << m_wait.interval() << "ms; passed over until it does";
        sink->overdue = true;
    }
    // Cookies start at 1, so 0 matches no late reply.
    m_current = 0;
    next();
}

void EventDelivery::settle(RigbusHub *hub, quint64 man, quint32 cookie, SinkCaller::Outcome outcome)
{
    RigMan *object = hub->man(man);
    RigMan::Sink *sink = object ? object->sink(cookie) : nullptr;
    if (!sink)
        return;
    switch (outcome) {
    case SinkCaller::Outcome::Answered:
    case SinkCaller::Outcome::Failed:
        sink->overdue = false;
        break;
    case SinkCaller::Outcome::TimedOut:
    case SinkCaller::Outcome::Gone:
        qCInfo(lcEvents) << "dropping listener" << sink->client << sink->path
                         << (outcome == SinkCaller::Outcome::Gone ? "gone" : "never answered");
        object->dropSink(cookie);
        break;
    }
}
