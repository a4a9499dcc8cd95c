// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What Home Assistant does with MQTT discovery, and nothing more: it reads the configs under its
// prefix, follows each state_topic and availability_topic and takes the values as the config says
// (HomeAssistantConfig.h), and publishes to command topics.

#include "HomeAssistantConfig.h"
#include "MosquittoBroker.h"
#include "TopicWatch.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <cmath>
#include <memory>
#include <optional>

namespace HomeAssistant {

struct Entity
{
    QString component;
    QString topic; // of its config
    QJsonObject config;
};

class Client
{
public:
    Client(const MosquittoBroker &broker, const QString &prefix) : m_broker(broker), m_prefix(prefix) {}

    // Subscribes to everything under the prefix, as Home Assistant does.
    bool start(QString *error)
    {
        m_discovery = std::make_unique<TopicWatch>(m_broker);
        if (!m_discovery->start({m_prefix + QStringLiteral("/#")})) {
            *error = m_discovery->error();
            return false;
        }
        return true;
    }

    // The configs now held: <prefix>/<component>/[<node_id>/]<object_id>/config, an empty payload
    // being no entity. Keyed by unique_id.
    QMap<QString, Entity> entities() const
    {
        static const QRegularExpression shape(
            QStringLiteral(R"(^[^/]+/([^/]+)/(?:[a-zA-Z0-9_-]+/)?([a-zA-Z0-9_-]+)/config$)"));
        QMap<QString, Entity> out;
        for (const QString &topic : m_discovery->topics()) {
            const auto match = shape.match(topic);
            const auto payload = m_discovery->payload(topic);
            if (!topic.startsWith(m_prefix + QLatin1Char('/')) || !match.hasMatch() || !payload ||
                payload->isEmpty())
                continue;
            const QJsonObject config = QJsonDocument::fromJson(*payload).object();
            out.insert(config.value(QStringLiteral("unique_id")).toString(),
                       {match.captured(1), topic, config});
        }
        return out;
    }
    // The payload of a config topic: none when nothing came, empty when the entity is gone.
    std::optional<QByteArray> configPayload(const QString &topic) const
    {
        return m_discovery->payload(topic);
    }
    // "<payload> retained" or "<payload> not retained", as its publisher sent it (TopicWatch).
    QString configNewest(const QString &topic) const { return m_discovery->newest(topic); }

    // Subscribes to the state and availability topics of `entities`, as Home Assistant does once
    // it has read their configs.
    bool follow(const QMap<QString, Entity> &entities, QString *error)
    {
        QSet<QString> topics;
        for (const Entity &entity : entities) {
            topics << entity.config.value(QStringLiteral("state_topic")).toString()
                   << entity.config.value(QStringLiteral("availability_topic")).toString();
        }
        m_states = std::make_unique<TopicWatch>(m_broker);
        if (!m_states->start(QStringList(topics.begin(), topics.end()))) {
            *error = m_states->error();
            return false;
        }
        return true;
    }

    // The entity's state as Home Assistant would show it: the newest state payload through the
    // value_template, and for switches and binary sensors "on" or "off" by payload_on and
    // payload_off (state_on/state_off first). Empty while nothing came; "?" for a payload that is
    // none of them.
    QString state(const Entity &entity) const
    {
        const auto payload = m_states->payload(entity.config.value(QStringLiteral("state_topic")).toString());
        if (!payload)
            return {};
        QString value = QString::fromUtf8(*payload);
        const QString templ = entity.config.value(QStringLiteral("value_template")).toString();
        if (!templ.isEmpty()) {
            const auto rendered = render(templ, value);
            if (!rendered)
                return QStringLiteral("?");
            value = *rendered;
        }
        if (entity.component != QLatin1String("switch") && entity.component != QLatin1String("binary_sensor"))
            return value;
        const auto word = [&](const char *state, const char *payload, const char *fallback) {
            const QJsonValue v = entity.config.value(QLatin1String(state));
            return v.isString()
                       ? v.toString()
                       : entity.config.value(QLatin1String(payload)).toString(QLatin1String(fallback));
        };
        if (value == word("state_on", "payload_on", "ON"))
            return QStringLiteral("on");
        if (value == word("state_off", "payload_off", "OFF"))
            return QStringLiteral("off");
        return QStringLiteral("?");
    }

    // "available" or "unavailable" by the availability topic's newest payload; empty while none came.
    QString availability(const Entity &entity) const
    {
        const auto payload =
            m_states->payload(entity.config.value(QStringLiteral("availability_topic")).toString());
        if (!payload)
            return {};
        if (*payload == entity.config.value(QStringLiteral("payload_available")).toString().toUtf8())
            return QStringLiteral("available");
        if (*payload == entity.config.value(QStringLiteral("payload_not_available")).toString().toUtf8())
            return QStringLiteral("unavailable");
        return QStringLiteral("?");
    }

    // Switches on or off (payload_on, payload_off), or picks a select's option through its
    // command_template; not retained, as Home Assistant sends commands.
    bool command(const Entity &entity, const QString &what) const
    {
        QString payload = what;
        if (entity.component == QLatin1String("switch"))
            payload =
                entity.config
                    .value(what == QLatin1String("on") ? QStringLiteral("payload_on")
                                                       : QStringLiteral("payload_off"))
                    .toString(what == QLatin1String("on") ? QStringLiteral("ON") : QStringLiteral("OFF"));
        const QString templ = entity.config.value(QStringLiteral("command_template")).toString();
        if (!templ.isEmpty()) {
            const auto rendered = render(templ, payload);
            if (!rendered)
                return false;
            payload = *rendered;
        }
        return m_broker.publish(entity.config.value(QStringLiteral("command_topic")).toString(),
                                payload.toUtf8());
    }

    // What Home Assistant says on <prefix>/status when it starts.
    bool announce() const { return m_broker.publish(m_prefix + QStringLiteral("/status"), "online"); }

private:
    const MosquittoBroker &m_broker;
    QString m_prefix;
    std::unique_ptr<TopicWatch> m_discovery;
    std::unique_ptr<TopicWatch> m_states;
};

} // namespace HomeAssistant
