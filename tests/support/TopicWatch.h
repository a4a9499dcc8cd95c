// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QHash>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <optional>

class MosquittoBroker;

// One mosquitto_sub kept running on a test's broker (MQTT 5, "retain as published"): the newest
// message of each topic it watches, with the retain flag its publisher set. A look at what a late
// subscriber would get costs no subscriber of its own, and a value published without the flag
// shows at once, where a fresh subscriber would only give up after its time-out.
class TopicWatch
{
public:
    explicit TopicWatch(const MosquittoBroker &broker);
    ~TopicWatch();

    TopicWatch(const TopicWatch &) = delete;
    TopicWatch &operator=(const TopicWatch &) = delete;

    // Subscribes to `filters` and waits until the subscription holds. False with the reason in
    // error().
    bool start(const QStringList &filters);
    QString error() const { return m_error; }

    // Waits until the newest payload of `topic` is `payload`, then says how it was published:
    // "<payload> retained" or "<payload> not retained". When it does not come: the newest payload
    // and its flag, or "nothing".
    QString waitFor(const QString &topic, const QByteArray &payload, int timeoutMs);
    // The newest message of `topic` as waitFor() words it, without waiting.
    QString newest(const QString &topic);
    // Every topic a message came on so far, and the newest payload of one (none: nothing came).
    QStringList topics() const { return m_newest.keys(); }
    std::optional<QByteArray> payload(const QString &topic) const
    {
        const auto it = m_newest.constFind(topic);
        return it == m_newest.constEnd() ? std::nullopt : std::optional<QByteArray>(it->payload);
    }

private:
    struct Message
    {
        QByteArray payload;
        bool retained = false;
    };
    void collect();

    const MosquittoBroker &m_broker;
    QProcess m_process;
    QByteArray m_buffer;
    QHash<QString, Message> m_newest;
    QString m_probe;
    QString m_error;
};
