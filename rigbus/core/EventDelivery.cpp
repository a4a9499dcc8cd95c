// SPDX-License-Identifier: GPL-3.0-or-later
#include "EventDelivery.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcEvents, "rigbus.events", QtWarningMsg)

void EventDelivery::start(RigbusHub *hub, quint64 man, const QString &event, SinkCaller *caller,
                          std::function<void()> finished)
{
    RigMan *object = hub->man(man);
    if (!object || object->cookies().isEmpty()) {
        finished();
        return;
    }
    auto *delivery = new EventDelivery(hub, man, event, caller, std::move(finished));
    delivery->next();
}

EventDelivery::EventDelivery(RigbusHub *hub, quint64 man, const QString &event, SinkCaller *caller,
                             std::function<void()> finished)
    : QObject(hub), m_hub(hub), m_man(man), m_event(event), m_caller(caller), m_finished(std::move(finished)),
      m_cookies(hub->man(man)->cookies())
{
    m_hub->hold(m_man);
}

void EventDelivery::next()
{
    RigMan *object = m_hub->man(m_man);
    while (m_position < m_cookies.size()) {
        const quint32 cookie = m_cookies.at(m_position++);
        const RigMan::Sink *sink = object->sink(cookie);
        if (!sink)
            continue; // unadvised since the event started
        QPointer<EventDelivery> self(this);
        m_caller->callSink(*sink, m_event, [self, cookie](SinkCaller::Outcome outcome) {
            if (self)
                self->answered(cookie, outcome);
        });
        return;
    }
    m_finished();
    deleteLater();
    m_hub->unhold(m_man);
}

void EventDelivery::answered(quint32 cookie, SinkCaller::Outcome outcome)
{
    RigMan *object = m_hub->man(m_man);
    if (RigMan::Sink *sink = object->sink(cookie)) {
        switch (outcome) {
        case SinkCaller::Outcome::Answered:
        case SinkCaller::Outcome::Failed:
            sink->missedReplies = 0;
            break;
        case SinkCaller::Outcome::TimedOut:
            if (++sink->missedReplies >= MissedRepliesBeforeDrop) {
                qCInfo(lcEvents) << "dropping listener" << sink->client << sink->path << "after"
                                 << sink->missedReplies << "unanswered events";
                object->dropSink(cookie);
            }
            break;
        case SinkCaller::Outcome::Gone:
            qCDebug(lcEvents) << "dropping listener" << sink->client << sink->path << ": gone";
            object->dropSink(cookie);
            break;
        }
    }
    next();
}
