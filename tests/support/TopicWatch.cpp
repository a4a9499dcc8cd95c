// SPDX-License-Identifier: GPL-3.0-or-later
#include "TopicWatch.h"

#include "ChildGuard.h"
#include "MosquittoBroker.h"

#include <QCoreApplication>
#include <QTest>
#include <unistd.h>

// Follows topics through one long-running mosquitto_sub, turning each line it prints into the
// latest message held for that topic. Output is parsed as the event loop delivers it, so the waits
// spin that loop, while a plain look reports only what has already been parsed. The watch has to
// be started first, and the broker must outlive it because only a reference is kept.
TopicWatch::TopicWatch(const MosquittoBroker &broker) : m_broker(broker)
{
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    ChildGuard::guard(m_process);
    QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] { collect(); });
}

TopicWatch::~TopicWatch()
{
    // Ended here, while the buffer and the map still exist: they are destroyed before m_process,
    // whose output signal still leads to collect().
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

bool TopicWatch::start(const QStringList &filters)
{
    // A retained message of the watch's own: once it is in, so is the subscription.
    m_probe = QStringLiteral("tarn-test/watch-ready/%1").arg(getpid());
    if (!m_broker.publish(m_probe, "ready", true)) {
        m_error = QStringLiteral("the broker takes no message");
        return false;
    }
    // Retain-as-published needs MQTT 5; without it the broker clears the retain flag on messages
    // forwarded to an existing subscription.
    QStringList args{QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                     QString::number(m_broker.port()), QStringLiteral("-V"), QStringLiteral("mqttv5"),
                     QStringLiteral("--retain-as-published"),
                     // The payload in hex: any bytes stay on their one line.
                     QStringLiteral("-F"), QStringLiteral("%r %x %t"), QStringLiteral("-t"), m_probe};
    for (const QString &filter : filters)
        args << QStringLiteral("-t") << filter;
    m_process.setProcessEnvironment(m_broker.clientEnvironment());
    m_process.start(QStringLiteral("mosquitto_sub"), args);
    if (!m_process.waitForStarted(5000)) {
        m_error = QStringLiteral("mosquitto_sub does not start: %1").arg(m_process.errorString());
        return false;
    }
    // The wait also ends early if mosquitto_sub dies, so the probe is looked up again to tell
    // success from that.
    if (!QTest::qWaitFor(
            [this] { return m_newest.contains(m_probe) || m_process.state() != QProcess::Running; }, 10000) ||
        !m_newest.contains(m_probe)) {
        m_error = QStringLiteral("mosquitto_sub did not subscribe");
        return false;
    }
    m_broker.publish(m_probe, QByteArray(), true); // the broker forgets it again
    return true;
}

void TopicWatch::collect()
{
    m_buffer += m_process.readAllStandardOutput();
    // An incomplete last line stays in the buffer until the next read completes it.
    for (qsizetype end = m_buffer.indexOf('\n'); end >= 0; end = m_buffer.indexOf('\n')) {
        const QList<QByteArray> fields = m_buffer.left(end).split(' ');
        m_buffer.remove(0, end + 1);
        // "1 7265616479 a/b" becomes payload "ready", retained, under a/b. An empty payload still
        // gives three fields, the middle one empty; a topic containing a space gives more and is
        // skipped.
        if (fields.size() == 3) // flag, payload, topic
            m_newest.insert(QString::fromUtf8(fields.at(2)),
                            {QByteArray::fromHex(fields.at(1)), fields.at(0) == "1"});
    }
}

QString TopicWatch::newest(const QString &topic)
{
    const auto it = m_newest.constFind(topic);
    if (it == m_newest.constEnd())
        return QStringLiteral("nothing");
    return QString::fromUtf8(it->payload) +
           (it->retained ? QStringLiteral(" retained") : QStringLiteral(" not retained"));
}

QString TopicWatch::waitFor(const QString &topic, const QByteArray &payload, int timeoutMs)
{
    (void)QTest::qWaitFor(
        [&] {
            // Only the latest payload is compared, so a value already replaced when this runs is
            // missed, and one that arrived before the call matches at once.
            const auto it = m_newest.constFind(topic);
            return it != m_newest.constEnd() && it->payload == payload;
        },
        timeoutMs);
    return newest(topic);
}
