// SPDX-License-Identifier: GPL-3.0-or-later
#include "MqttLink.h"

#include "Codec.h"
#include "Log.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <mosquitto.h>

namespace {

void initLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

// CONNACK codes of MQTT 3.1.1 that no retry can cure: the login itself is wrong.
bool isLoginRefusal(int rc)
{
    return rc == 4 || rc == 5;
}

} // namespace

MqttLink::MqttLink(const Options &options, QObject *parent) : QObject(parent), m_options(options)
{
    initLibrary();
}

MqttLink::~MqttLink()
{
    stop();
    if (m_mosq)
        mosquitto_destroy(m_mosq);
}

QString MqttLink::brokerName() const
{
    return QStringLiteral("%1:%2").arg(m_options.host).arg(m_options.port);
}

bool MqttLink::init(QString *error)
{
    const QByteArray clientId = m_options.clientId.toUtf8();
    m_mosq = mosquitto_new(clientId.isEmpty() ? nullptr : clientId.constData(), true, this);
    if (!m_mosq) {
        *error =
            QStringLiteral("cannot create an MQTT client: %1").arg(QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    // A value is a few bytes: sent at once, not held back to be joined with the next (Nagle).
    mosquitto_int_option(m_mosq, MOSQ_OPT_TCP_NODELAY, 1);
    // Our own thread runs the loop: what other threads publish is queued for it to send, never
    // written to the socket (or the TLS session) beside it.
    mosquitto_threaded_set(m_mosq, true);
    mosquitto_connect_callback_set(m_mosq, &MqttLink::onConnect);
    mosquitto_message_callback_set(m_mosq, &MqttLink::onMessage);
    if (!m_options.username.isEmpty()) {
        const QByteArray user = m_options.username.toUtf8();
        const QByteArray password = m_options.password.toUtf8();
        if (mosquitto_username_pw_set(m_mosq, user.constData(),
                                      password.isNull() ? nullptr : password.constData()) !=
            MOSQ_ERR_SUCCESS) {
            *error = QStringLiteral("the user name is not usable");
            return false;
        }
    }
    if (!m_options.cafile.isEmpty()) {
        if (!QFileInfo(m_options.cafile).isReadable()) {
            *error = QStringLiteral("cannot read --cafile %1").arg(m_options.cafile);
            return false;
        }
        const int rc = mosquitto_tls_set(m_mosq, QFile::encodeName(m_options.cafile).constData(), nullptr,
                                         nullptr, nullptr, nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            *error = QStringLiteral("cannot use --cafile %1: %2")
                         .arg(m_options.cafile, QString::fromUtf8(mosquitto_strerror(rc)));
            return false;
        }
    }
    if (!m_options.willTopic.isEmpty()) {
        const QByteArray topic = m_options.willTopic.toUtf8();
        if (mosquitto_will_set(m_mosq, topic.constData(), int(m_options.willPayload.size()),
                               m_options.willPayload.constData(), 1, true) != MOSQ_ERR_SUCCESS) {
            *error = QStringLiteral("%1 is not a usable topic").arg(m_options.willTopic);
            return false;
        }
    }
    return true;
}

void MqttLink::start()
{
    if (m_thread || !m_mosq)
        return;
    m_stop = false;
    m_thread.reset(QThread::create([this] { run(); }));
    m_thread->start();
}

void MqttLink::stop()
{
    if (!m_thread)
        return;
    // The network thread says goodbye itself (run()).
    {
        std::lock_guard lock(m_sleepMutex);
        m_stop = true;
    }
    m_sleep.notify_all();
    if (!m_thread->wait(5000)) {
        // Stuck in a connect to a host that does not answer: nothing of it is worth waiting for.
        qCWarning(lcMqtt).noquote()
            << QStringLiteral("the broker %1 did not let go in time").arg(brokerName());
        m_thread->terminate();
        m_thread->wait();
    }
    m_thread.reset();
    m_connected = false;
}

void MqttLink::reconnect(const QString &why)
{
    if (!m_connected)
        return;
    {
        std::lock_guard lock(m_dropMutex);
        m_dropReason = why;
    }
    m_dropNow = true;
}

bool MqttLink::publish(const QString &topic, const QByteArray &payload, bool retain, int qos)
{
    if (!m_connected)
        return false;
    const QByteArray name = topic.toUtf8();
    return mosquitto_publish(m_mosq, nullptr, name.constData(), int(payload.size()), payload.constData(), qos,
                             retain) == MOSQ_ERR_SUCCESS;
}

bool MqttLink::subscribe(const QString &pattern, int qos)
{
    if (!m_connected)
        return false;
    return mosquitto_subscribe(m_mosq, nullptr, pattern.toUtf8().constData(), qos) == MOSQ_ERR_SUCCESS;
}

// Network thread from here on, except report()'s queued half.

bool MqttLink::sleepFor(int ms)
{
    std::unique_lock lock(m_sleepMutex);
    return !m_sleep.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_stop.load(); });
}

void MqttLink::run()
{
    const QByteArray host = m_options.host.toUtf8();
    int delay = m_options.firstRetryMs;
    while (!m_stop) {
        m_refusal = 0;
        m_dropNow = false;
        m_accepted = false;
        // Not mosquitto_connect(): its connect() waits until the kernel gives up on a host that does
        // not answer, minutes on a link that went silent. A pending attempt is given up by the
        // keep-alive check, like a silent connection.
        int rc =
            mosquitto_connect_async(m_mosq, host.constData(), m_options.port, m_options.keepaliveSeconds);
        int error = errno;
        bool wasConnected = false;
        bool dropped = false;
        if (rc == MOSQ_ERR_SUCCESS) {
            QDeadlineTimer goodbye(QDeadlineTimer::Forever);
            while (rc == MOSQ_ERR_SUCCESS) {
                if (m_stop) {
                    // The DISCONNECT goes out after whatever was published just before (one socket,
                    // in order), and tells the broker that this is a goodbye, not a death: no last
                    // will. The loop ends once it is sent, or after a second on a stuck link.
                    if (!m_connected ||
                        (goodbye.isForever() && mosquitto_disconnect(m_mosq) != MOSQ_ERR_SUCCESS))
                        break;
                    if (goodbye.isForever())
                        goodbye.setRemainingTime(1000);
                    else if (goodbye.hasExpired())
                        break;
                }
                if (m_dropNow.exchange(false)) {
                    dropped = true;
                    break;
                }
                rc = mosquitto_loop(m_mosq, 200, 1);
                // Open for publishing only now that the CONNACK has been handled whole: libmosquitto
                // queues its resends of the last connection's unacknowledged messages after telling
                // onConnect, and a value published in between would go out first, to be overtaken
                // by an older one at the broker, which then keeps the older one retained.
                if (rc == MOSQ_ERR_SUCCESS && m_accepted.exchange(false))
                    opened();
            }
            error = errno;
            wasConnected = m_connected.exchange(false);
            if (wasConnected)
                QMetaObject::invokeMethod(
                    this, [this] { emit disconnected(); }, Qt::QueuedConnection);
        }
        if (m_stop)
            break;
        if (m_resetBackoff.exchange(false))
            delay = m_options.firstRetryMs;

        QString problem;
        const int refusal = m_refusal;
        const bool refused = refusal != 0 || rc == MOSQ_ERR_TLS;
        const int maxDelay = refused ? m_options.maxRetryMs : m_options.maxNetworkRetryMs;
        if (refusal != 0) {
            problem =
                isLoginRefusal(refusal)
                    ? QStringLiteral("broker %1 refused the login: check --username and --password-file")
                          .arg(brokerName())
                    : QStringLiteral("broker %1 refused the connection: %2")
                          .arg(brokerName(), QString::fromUtf8(mosquitto_connack_string(refusal)));
        } else if (rc == MOSQ_ERR_TLS) {
            problem = QStringLiteral("TLS with broker %1 failed: check --cafile and the broker's certificate")
                          .arg(brokerName());
        } else if (dropped) {
            std::lock_guard lock(m_dropMutex);
            problem = QStringLiteral("left broker %1 (%2); reconnecting").arg(brokerName(), m_dropReason);
        } else if (wasConnected) {
            problem = QStringLiteral("lost broker %1 (%2); reconnecting").arg(brokerName(), why(rc, error));
        } else {
            problem = QStringLiteral("broker %1 is not reachable (%2); retrying, at most every %3 s")
                          .arg(brokerName(), why(rc, error))
                          .arg(maxDelay / 1000);
        }
        QMetaObject::invokeMethod(
            this, [this, problem] { report(problem); }, Qt::QueuedConnection);
        // A connection given up on purpose is made again at once: the caller wants a fresh one.
        delay = qMin(delay, maxDelay);
        if (!dropped && !sleepFor(delay))
            break;
        delay = qMin(delay * 2, maxDelay);
    }
    m_connected = false;
}

QString MqttLink::why(int rc, int error) const
{
    if (rc == MOSQ_ERR_ERRNO)
        return QString::fromLocal8Bit(strerror(error));
    // libmosquitto has no words of its own for this one.
    if (rc == MOSQ_ERR_KEEPALIVE)
        return QStringLiteral("no answer within the keep-alive of %1 s").arg(m_options.keepaliveSeconds);
    return QString::fromUtf8(mosquitto_strerror(rc));
}

void MqttLink::report(const QString &problem)
{
    if (problem == m_lastProblem)
        return;
    m_lastProblem = problem;
    qCWarning(lcMqtt).noquote() << problem;
}

void MqttLink::onConnect(mosquitto *, void *self, int rc)
{
    auto *link = static_cast<MqttLink *>(self);
    if (rc != 0) {
        link->m_refusal = rc;
        return;
    }
    link->m_accepted = true;
}

void MqttLink::opened()
{
    m_connected = true;
    m_resetBackoff = true;
    MqttLink *link = this;
    QMetaObject::invokeMethod(
        link,
        [link] {
            if (!link->m_lastProblem.isEmpty())
                qCInfo(lcMqtt).noquote()
                    << QStringLiteral("connected to broker %1 again").arg(link->brokerName());
            else
                qCInfo(lcMqtt).noquote() << QStringLiteral("connected to broker %1").arg(link->brokerName());
            link->m_lastProblem.clear();
            emit link->connected();
        },
        Qt::QueuedConnection);
}

void MqttLink::onMessage(mosquitto *, void *self, const mosquitto_message *message)
{
    auto *link = static_cast<MqttLink *>(self);
    if (link->m_queued >= link->m_options.maxQueued) {
        ++link->m_dropped;
        return;
    }
    ++link->m_queued;
    const QString topic = QString::fromUtf8(message->topic);
    traceHop("arrived", topic);
    const qsizetype size = message->payloadlen;
    const QByteArray payload = size <= MqttCodec::MaxPayload
                                   ? QByteArray(static_cast<const char *>(message->payload), size)
                                   : QByteArray();
    const bool retained = message->retain;
    QMetaObject::invokeMethod(
        link,
        [link, topic, payload, retained, size] {
            --link->m_queued;
            if (const int dropped = link->m_dropped.exchange(0); dropped > 0)
                qCWarning(lcMqtt).noquote()
                    << QStringLiteral(
                           "%1 messages arrived faster than they could be handled and were dropped")
                           .arg(dropped);
            emit link->message(topic, payload, retained, size);
        },
        Qt::QueuedConnection);
}
