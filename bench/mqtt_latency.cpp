// SPDX-License-Identifier: GPL-3.0-or-later
// rigbus-mqtt end to end: a value written into the station's Rigbus until the same value reads
// back from the remote's Rigbus, through two rigbus-mqtt processes and a real mosquitto on a
// free loopback port, beside the bare hop of one libmosquitto client's message to another on the
// same broker. Then a burst of 10,000 writes at the station, and the time until the remote holds
// the final values. Each write waits a little over 100 ms first (the station's per-property limit),
// so every one is a single change, not part of a stream.
//
//   build/bench/mqtt_latency [samples] [poll-ms...]   (default 200 samples; the station follows
//   Rigbus's PropertiesChanged and reads the whole record every poll-ms beside it, default 1000)
#include "MosquittoBroker.h"
#include "PrivateBus.h"
#include "RbMan.h"
#include "RigbusHold.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTextStream>
#include <QThread>
#include <algorithm>
#include <condition_variable>
#include <mosquitto.h>
#include <mutex>
#include <vector>

namespace {

QTextStream out(stdout);

// Takes its own copy, so the caller's samples keep their order. The rank is rounded to the nearest
// sample: for 200 samples q = 0.5 gives index 100 and q = 0.99 gives 197, while for 20 samples
// 0.99 is already the slowest one. The list must not be empty.
double percentileMs(std::vector<qint64> times, double q)
{
    std::sort(times.begin(), times.end());
    return double(times.at(size_t(q * double(times.size() - 1) + 0.5))) / 1e6;
}

// Returns the exit code, so a caller can print the reason and leave main in one statement.
int fail(const QString &text)
{
    out << "mqtt_latency: " << text << Qt::endl;
    return 1;
}

// One end of the link: a bus with its own Rigbus, held from this process. The rig is declared
// after the bus and so is released before the bus goes.
struct Machine
{
    PrivateBus bus;
    RigbusHold rig;

    bool start(const QString &name)
    {
        if (!bus.start())
            return false;
        // Two buses are open in this process at once, so each is reached by its address over a
        // named connection and neither becomes the session bus. Qt hands back the existing
        // connection when a name is used again, so the station and the remote need different
        // names.
        rig = holdRigbus(QDBusConnection::connectToBus(bus.address(), name), 5000);
        return bool(rig);
    }
    // A failed read gives -1, which is never written to lData1 here, so it counts as not arrived
    // yet.
    qint32 lData1() const { return rig.man->lData1().valueOr(-1); }
};

// One libmosquitto client publishing to another through the broker: what any MQTT hop costs.
class BareHop
{
public:
    explicit BareHop(const MosquittoBroker &broker) : m_broker(broker) {}
    ~BareHop()
    {
        // The order matters: without force, mosquitto_loop_stop waits for the network thread,
        // which ends only after a disconnect. Destroying the client comes last, when no callback
        // can still be using this object. A pointer is null when start() gave up before creating
        // the clients.
        for (mosquitto *m : {m_pub, m_sub}) {
            if (m) {
                mosquitto_disconnect(m);
                mosquitto_loop_stop(m, false);
                mosquitto_destroy(m);
            }
        }
    }

    bool start()
    {
        mosquitto_lib_init();
        QFile file(m_broker.passwordFile());
        if (!file.open(QIODevice::ReadOnly))
            return false;
        // A line break at the end of the password file would otherwise be sent as part of the
        // password.
        const QByteArray password = file.readAll().trimmed();
        const QByteArray user = m_broker.username().toUtf8();
        // Without a client id the library makes one up, which it allows only with a clean session.
        // The last argument comes back to the callbacks as `self`.
        m_pub = mosquitto_new(nullptr, true, this);
        m_sub = mosquitto_new(nullptr, true, this);
        for (mosquitto *m : {m_pub, m_sub}) {
            mosquitto_username_pw_set(m, user.constData(), password.constData());
            if (mosquitto_connect(m, "127.0.0.1", m_broker.port(), 30) != MOSQ_ERR_SUCCESS)
                return false;
        }
        // Both callbacks are set before the network threads start, so no acknowledgement or
        // message can come in unseen. They run on the subscriber's network thread, hence the mutex
        // around the shared counter and flag.
        mosquitto_message_callback_set(m_sub, [](mosquitto *, void *self, const mosquitto_message *) {
            auto *hop = static_cast<BareHop *>(self);
            std::lock_guard lock(hop->m_mutex);
            ++hop->m_received;
            hop->m_arrived.notify_all();
        });
        mosquitto_subscribe_callback_set(m_sub, [](mosquitto *, void *self, int, int, const int *) {
            auto *hop = static_cast<BareHop *>(self);
            std::lock_guard lock(hop->m_mutex);
            hop->m_subscribed = true;
            hop->m_arrived.notify_all();
        });
        mosquitto_loop_start(m_pub);
        mosquitto_loop_start(m_sub);
        mosquitto_subscribe(m_sub, nullptr, "bench/hop", 1);
        // The broker must have acknowledged the subscription before the first sample, or that
        // message could be published with nobody listening. The flag is tested before waiting, so
        // an acknowledgement that came before this lock is not missed.
        std::unique_lock lock(m_mutex);
        return m_arrived.wait_for(lock, std::chrono::seconds(10), [this] { return m_subscribed; });
    }

    // Nanoseconds from publish to arrival, or -1.
    qint64 sample()
    {
        // Held from reading the counter until the wait releases it, so the callback cannot count
        // this message before the wait has begun. The time therefore includes waking this thread.
        std::unique_lock lock(m_mutex);
        const int before = m_received;
        QElapsedTimer clock;
        clock.start();
        mosquitto_publish(m_pub, nullptr, "bench/hop", 4, "7074", 1, false);
        if (!m_arrived.wait_for(lock, std::chrono::seconds(5), [&] { return m_received > before; }))
            return -1;
        return clock.nsecsElapsed();
    }

private:
    const MosquittoBroker &m_broker;
    mosquitto *m_pub = nullptr;
    mosquitto *m_sub = nullptr;
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    int m_received = 0;
    bool m_subscribed = false;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // Text that is not a number reads as 0 and so becomes the minimum of 20.
    const int samples = std::max(20, argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 200);
    QList<int> polls;
    for (int i = 2; i < argc; ++i)
        polls << QString::fromLocal8Bit(argv[i]).toInt();
    if (polls.isEmpty())
        polls = {1000};

    // Declared before the hop, which keeps a reference to it and disconnects from it when
    // destroyed.
    MosquittoBroker broker;
    if (!broker.start())
        return fail(broker.error());

    BareHop hop(broker);
    if (!hop.start())
        return fail(QStringLiteral("the bare libmosquitto hop does not connect"));
    std::vector<qint64> bare;
    for (int i = 0; i < samples; ++i) {
        const qint64 t = hop.sample();
        if (t < 0)
            return fail(QStringLiteral("a bare hop message got lost"));
        bare.push_back(t);
    }
    out << QStringLiteral(
               "Bare hop, libmosquitto publish to subscriber, QoS 1 (%1 messages):\n  p50 %2 ms   p99 %3 ms")
               .arg(samples)
               .arg(percentileMs(bare, 0.5), 0, 'f', 3)
               .arg(percentileMs(bare, 0.99), 0, 'f', 3)
        << Qt::endl;

    // Every interval gets new buses, new bridges and a station name of its own; only the broker
    // and the bare-hop figures are shared between the rounds.
    for (const int poll : polls) {
        Machine station;
        Machine remote;
        if (!station.start(QStringLiteral("station-%1").arg(poll)) ||
            !remote.start(QStringLiteral("remote-%1").arg(poll)))
            return fail(QStringLiteral("the private buses do not start"));
        const QString program = QStringLiteral(TARN_BUILD_DIR "/rigbus-mqtt/rigbus-mqtt");
        const QStringList common{QStringLiteral("--broker"),        broker.address(),
                                 QStringLiteral("--station"),       QStringLiteral("bench%1").arg(poll),
                                 QStringLiteral("--username"),      broker.username(),
                                 QStringLiteral("--password-file"), broker.passwordFile()};
        // Declared after the machines: on an early return QProcess kills a bridge that is still
        // running before its bus is taken down.
        QProcess stationBridge;
        QProcess remoteBridge;
        // The environment is what puts each bridge on its own machine's bus; the program and the
        // common arguments are the same for both.
        stationBridge.setProcessEnvironment(station.bus.processEnvironment());
        remoteBridge.setProcessEnvironment(remote.bus.processEnvironment());
        stationBridge.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        remoteBridge.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        stationBridge.start(program,
                            common + QStringList{QStringLiteral("--role"), QStringLiteral("station"),
                                                 QStringLiteral("--poll-interval"), QString::number(poll)});
        remoteBridge.start(program, common + QStringList{QStringLiteral("--role"), QStringLiteral("remote")});

        // Reads the remote over and over without sleeping, so the resolution is about one D-Bus
        // read, and the last read is part of the measured time. The timeout is checked only
        // between reads.
        auto waitFor = [&](qint32 value, int timeoutMs) {
            QElapsedTimer clock;
            clock.start();
            while (remote.lData1() != value) {
                if (clock.elapsed() > timeoutMs)
                    return false;
                QCoreApplication::processEvents();
            }
            return true;
        };
        // Start-up is kept out of the samples: the long wait covers both bridges connecting. -7
        // differs from the -1 of a failed read and from every sample, so seeing it proves that the
        // whole road works.
        if (!station.rig.man->putlData1(-7) || !waitFor(-7, 30000))
            return fail(QStringLiteral("the first value never reached the remote"));

        std::vector<qint64> times;
        QElapsedTimer clock;
        for (int i = 0; i < samples; ++i) {
            // Apart by more than the station's 100 ms per-property limit: single changes, not a stream.
            QThread::msleep(100 + QRandomGenerator::global()->bounded(20));
            clock.start();
            // The remote still holds the previous value, i - 1 or the -7 from above, so reading i
            // there can only be the result of this write.
            if (!station.rig.man->putlData1(i))
                return fail(QStringLiteral("lData1 not written"));
            if (!waitFor(i, 5000))
                return fail(QStringLiteral("value %1 never reached the remote").arg(i));
            times.push_back(clock.nsecsElapsed());
        }
        out << QStringLiteral("Station write to remote read, full read every %1 ms (%2 values):\n"
                              "  p50 %3 ms   p99 %4 ms   (x%5 / x%6 the bare hop)")
                   .arg(poll)
                   .arg(samples)
                   .arg(percentileMs(times, 0.5), 0, 'f', 3)
                   .arg(percentileMs(times, 0.99), 0, 'f', 3)
                   .arg(percentileMs(times, 0.5) / percentileMs(bare, 0.5), 0, 'f', 1)
                   .arg(percentileMs(times, 0.99) / percentileMs(bare, 0.99), 0, 'f', 1)
            << Qt::endl;

        // The D-Bus part of the road alone: the write at the station, the bridge's write at the
        // remote and one read there, back to back in this process.
        std::vector<qint64> floor;
        // Each call waits for its reply before the next begins, so the three costs add up with no
        // MQTT between them. The first failure ends the round, and -1 is never a valid i.
        for (int i = 0; i < samples; ++i) {
            clock.start();
            if (!station.rig.man->putlData2(i) || !remote.rig.man->putNewlData2(i) ||
                remote.rig.man->NewlData2().valueOr(-1) != i)
                return fail(QStringLiteral("D-Bus floor: a call failed"));
            floor.push_back(clock.nsecsElapsed());
        }
        out << QStringLiteral("D-Bus floor, a write at each end and a read at the remote (%1 rounds):\n"
                              "  p50 %2 ms   p99 %3 ms")
                   .arg(samples)
                   .arg(percentileMs(floor, 0.5), 0, 'f', 3)
                   .arg(percentileMs(floor, 0.99), 0, 'f', 3)
            << Qt::endl;

        // The burst: 10,000 writes over four properties as fast as the station's Rigbus takes them.
        const int burst = 10000;
        clock.start();
        // Counting from 1 to a multiple of four fixes which write is the last for each property:
        // 10000 for lData1, 9997 for lData2, 9998 for dData and 9999 for sData. The check below
        // relies on this, so a change to the burst size or to the cases must keep the two in step.
        for (int i = 1; i <= burst; ++i) {
            bool ok = true;
            switch (i % 4) {
            case 0:
                ok = station.rig.man->putlData1(i).ok();
                break;
            case 1:
                ok = station.rig.man->putlData2(i).ok();
                break;
            case 2:
                ok = station.rig.man->putdData(i / 8.0).ok();
                break;
            case 3:
                ok = station.rig.man->putsData(QStringLiteral("burst %1").arg(i)).ok();
                break;
            }
            if (!ok)
                return fail(QStringLiteral("burst write %1 failed").arg(i));
        }
        const double writtenMs = double(clock.nsecsElapsed()) / 1e6;
        // Started after the last write has returned, so the settling time does not include the
        // writing time.
        QElapsedTimer settle;
        settle.start();
        // All four must hold their final value in the same pass. The fallbacks, 0 and an empty
        // string, match none of them, so a failed read just means another pass. Comparing the
        // double exactly works because eighths have an exact binary form: 9998 / 8 is 1249.75.
        while (!(remote.lData1() == burst && remote.rig.man->lData2().valueOr(0) == burst - 3 &&
                 remote.rig.man->dData().valueOr(0) == (burst - 2) / 8.0 &&
                 remote.rig.man->sData().valueOr(QString()) == QStringLiteral("burst %1").arg(burst - 1))) {
            if (settle.elapsed() > 30000)
                return fail(QStringLiteral("the remote never held the burst's final values"));
            QCoreApplication::processEvents();
        }
        out << QStringLiteral(
                   "Burst of %1 writes at the station (poll %2 ms): written in %3 ms, remote holds the "
                   "final values %4 ms later")
                   .arg(burst)
                   .arg(poll)
                   .arg(writtenMs, 0, 'f', 0)
                   .arg(double(settle.nsecsElapsed()) / 1e6, 0, 'f', 1)
            << Qt::endl;

        // The bridges are stopped while their buses still run, since the machines go at the end of
        // this round. One that has not ended after 10 s is killed.
        for (QProcess *p : {&stationBridge, &remoteBridge}) {
            p->terminate();
            if (!p->waitForFinished(10000))
                p->kill();
        }
    }
    return 0;
}
