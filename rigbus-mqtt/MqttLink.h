// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

struct mosquitto;

// One connection to an MQTT broker through libmosquitto. libmosquitto's connect and its network
// loop run on a thread of their own, so an unreachable broker never stalls Rigbus calls; everything
// the program sees (connected, lost, messages) is queued back to this object's thread.
// The connection is kept up for ever, and each kind of trouble is logged once until it changes. A
// broker that cannot be reached, or a link that went silent, is tried again every second, so a link
// that comes back is used at once; a broker that refuses the login or the TLS handshake is retried
// after 1 s, doubling to 30 s, since only its operator can cure that.
class MqttLink : public QObject
{
    Q_OBJECT
public:
    struct Options
    {
        QString host = QStringLiteral("localhost");
        int port = 1883;
        QString username;
        QString password;
        QString cafile;
        QString clientId;
        QString willTopic; // with willPayload, retained: what the broker says for us if we vanish
        QByteArray willPayload;
        // libmosquitto's least: a link that stays silent is given up within twice this, and so is
        // a connection attempt that gets no answer.
        int keepaliveSeconds = 5;
        int firstRetryMs = 1000;
        int maxRetryMs = 30000;       // after a refusal
        int maxNetworkRetryMs = 1000; // when the broker cannot be reached
        // Messages waiting for this object's thread beyond this many are dropped (and counted),
        // so a flood while the program waits on Rigbus cannot grow without bound.
        int maxQueued = 10000;
    };

    explicit MqttLink(const Options &options, QObject *parent = nullptr);
    ~MqttLink() override;

    // Sets the client up (credentials, TLS, last will); false with the reason when it cannot.
    bool init(QString *error);
    void start();
    // Disconnects cleanly (the broker drops the last will) and ends the network thread.
    void stop();
    // Gives the connection up and connects afresh at once: for a caller that noticed the link went
    // silent before the keep-alive does. `why` goes into the log line.
    void reconnect(const QString &why);

    bool isConnected() const { return m_connected; }
    QString brokerName() const;

    // False when not connected: nothing is queued for later; callers publish afresh on connected().
    bool publish(const QString &topic, const QByteArray &payload, bool retain, int qos = 1);
    bool subscribe(const QString &pattern, int qos = 1);

signals:
    void connected();
    void disconnected();
    // `payload` is empty and `size` tells the real size for messages larger than the codec accepts.
    void message(const QString &topic, const QByteArray &payload, bool retained, qsizetype size);

private:
    void run();
    bool sleepFor(int ms);
    void report(const QString &problem);
    QString why(int rc, int error) const; // the words for what ended a connection or an attempt
    void opened();                        // network thread: the connection takes publishes from here on
    static void onConnect(mosquitto *mosq, void *self, int rc);
    static void onMessage(mosquitto *mosq, void *self, const struct mosquitto_message *message);

    Options m_options;
    mosquitto *m_mosq = nullptr;
    std::unique_ptr<QThread> m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_connected{false};
    std::atomic<bool> m_accepted{false}; // the broker took the login; publishes wait for opened()
    std::atomic<int> m_refusal{0};       // CONNACK code of the last refused login
    std::atomic<bool> m_resetBackoff{false};
    std::atomic<bool> m_dropNow{false};
    std::mutex m_dropMutex;
    QString m_dropReason; // under m_dropMutex
    std::atomic<int> m_queued{0};
    std::atomic<int> m_dropped{0};
    std::mutex m_sleepMutex;
    std::condition_variable m_sleep;
    QString m_lastProblem; // this object's thread only
};
