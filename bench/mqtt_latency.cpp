// SPDX-License-Identifier: GPL-3.0-or-later
// rigbus-mqtt end to end: a value written into the station's Rigbus until the same value reads
// back from the remote's Rigbus, through two rigbus-mqtt processes and a real mosquitto on a
// free loopback port, beside the bare hop of one libmosquitto client's message to another on the
// same broker. Then a burst of 10,000 writes at the station, and the time until the remote holds
// the final values. Each write waits a little over 100 ms first (the station's per-property limit),
// so every one is a single change, not part of a stream.
// Then the same road again with its hops stamped on one clock (CLOCK_MONOTONIC): the station's
// Rigbus signal and the remote's (watched from a thread of this program), what both rigbus-mqtt
// trace (rigbus.mqtt.trace), and the broker's delivery to a subscriber of this program.
//
//   build/bench/mqtt_latency [samples] [poll-ms...]   (default 200 samples; the station follows
//   Rigbus's PropertiesChanged and reads the whole record every poll-ms beside it, default 1000)
#include "MosquittoBroker.h"
#include "PrivateBus.h"
#include "RbMan.h"
#include "Rigbus.h"
#include "RigbusHold.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTextStream>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mosquitto.h>
#include <mutex>
#include <vector>

namespace {

QTextStream out(stdout);

qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Stamps of each hop as they come, from any thread, on the clock of nowNs().
class Stamps
{
public:
    void add(const QString &hop, qint64 ns)
    {
        std::lock_guard lock(m_mutex);
        m_times[hop].push_back(ns);
    }
    // The first stamp of `hop` in [from, to], or -1.
    qint64 first(const QString &hop, qint64 from, qint64 to)
    {
        std::lock_guard lock(m_mutex);
        const std::vector<qint64> &times = m_times[hop];
        const auto it = std::lower_bound(times.begin(), times.end(), from);
        return it != times.end() && *it <= to ? *it : -1;
    }
    void sort()
    {
        std::lock_guard lock(m_mutex);
        for (auto &[hop, times] : m_times)
            std::sort(times.begin(), times.end());
    }

private:
    std::mutex m_mutex;
    std::map<QString, std::vector<qint64>> m_times;
};

// PropertiesChanged of one private bus, stamped on a thread of its own so that this program's
// polling loop does not delay the stamp.
class BusWatch : public QObject
{
    Q_OBJECT
public:
    BusWatch(const QString &address, const QString &hop, Stamps &stamps)
        : m_address(address), m_hop(hop), m_stamps(stamps)
    {
    }
    // In the watching thread.
    void start()
    {
        QDBusConnection bus = QDBusConnection::connectToBus(m_address, QStringLiteral("watch-") + m_hop);
        bus.connect(QString(), QString(), QStringLiteral("org.freedesktop.DBus.Properties"),
                    QStringLiteral("PropertiesChanged"), this, SLOT(changed(QDBusMessage)));
    }
public slots:
    void changed(const QDBusMessage &message)
    {
        const qint64 at = nowNs();
        const QVariantList args = message.arguments();
        // The record's own interface: a whole write announces its count of changes apart.
        if (args.size() == 3 && args.at(0).toString() == Rigbus::manInterface())
            m_stamps.add(m_hop, at);
    }

private:
    QString m_address;
    QString m_hop;
    Stamps &m_stamps;
};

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
        const QByteArray password = file.readAll().trimmed();
        const QByteArray user = m_broker.username().toUtf8();
        m_pub = mosquitto_new(nullptr, true, this);
        m_sub = mosquitto_new(nullptr, true, this);
        for (mosquitto *m : {m_pub, m_sub}) {
            mosquitto_username_pw_set(m, user.constData(), password.constData());
            if (mosquitto_connect(m, "127.0.0.1", m_broker.port(), 30) != MOSQ_ERR_SUCCESS)
                return false;
        }
        mosquitto_message_callback_set(m_sub, [](mosquitto *, void *self, const mosquitto_message *message) {
            const qint64 at = nowNs();
            auto *hop = static_cast<BareHop *>(self);
            std::lock_guard lock(hop->m_mutex);
            if (hop->m_stamps && qstrcmp(message->topic, "bench/hop") != 0) {
                hop->m_stamps->add(hop->m_watchHop, at);
                return;
            }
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
        std::unique_lock lock(m_mutex);
        return m_arrived.wait_for(lock, std::chrono::seconds(10), [this] { return m_subscribed; });
    }

    // From now on every message of `topic` is also stamped as `hop`.
    void watch(const QString &topic, const QString &hop, Stamps *stamps)
    {
        {
            std::lock_guard lock(m_mutex);
            m_watchHop = hop;
            m_stamps = stamps;
            m_subscribed = false;
        }
        mosquitto_subscribe(m_sub, nullptr, topic.toUtf8().constData(), 1);
        std::unique_lock lock(m_mutex);
        m_arrived.wait_for(lock, std::chrono::seconds(10), [this] { return m_subscribed; });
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
    QString m_watchHop;
    Stamps *m_stamps = nullptr;
};

// The hops in the order a value passes them: where each is stamped, and its words in the table.
struct Hop
{
    const char *stamp;
    const char *words;
};
const Hop kHops[] = {
    {"write answered", "station Rigbus answered the write"},
    {"station signal", "station Rigbus's PropertiesChanged"},
    {"station in", "rigbus-mqtt (station) takes the change in"},
    {"station publish", "rigbus-mqtt (station) publishes the record"},
    {"broker", "broker delivers it to a subscriber beside"},
    {"remote arrived", "rigbus-mqtt (remote) reads it off the socket"},
    {"remote received", "rigbus-mqtt (remote) takes it on its main thread"},
    {"remote write", "rigbus-mqtt (remote) calls its Rigbus"},
    {"remote written", "remote Rigbus answered that write"},
    {"remote signal", "remote Rigbus's PropertiesChanged"},
    {"read", "the remote reader reads the value"},
};

// Trace lines of one rigbus-mqtt ("rigbus-mqtt: trace <hop> <ns> [detail]") into `stamps`, each
// hop named `side` + its own name; arrivals of other topics than the record are left out.
void takeTrace(const QByteArray &text, const QString &side, Stamps &stamps)
{
    static const QRegularExpression line(QStringLiteral("trace (\\w+) (\\d+) ?(.*)$"));
    for (const QByteArray &raw : text.split('\n')) {
        const auto match = line.match(QString::fromUtf8(raw));
        if (!match.hasMatch())
            continue;
        const QString detail = match.captured(3).trimmed();
        if (!detail.isEmpty() && !detail.endsWith(QStringLiteral("/rig")))
            continue;
        stamps.add(side + QLatin1Char(' ') + match.captured(1), match.captured(2).toLongLong());
    }
}

// The road's pace: a little over the station's 100 ms per-property limit between two changes, so
// each is a single change, not part of a stream. Every process on the road wakes from rest for
// each change, so the anchors beside it are taken at the same pace too.
void pauseAsTheRoad()
{
    QThread::msleep(100 + QRandomGenerator::global()->bounded(20));
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int samples = std::max(20, argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 200);
    QList<int> polls;
    for (int i = 2; i < argc; ++i)
        polls << QString::fromLocal8Bit(argv[i]).toInt();
    if (polls.isEmpty())
        polls = {1000};

    MosquittoBroker broker;
    if (!broker.start())
        return fail(broker.error());

    BareHop hop(broker);
    if (!hop.start())
        return fail(QStringLiteral("the bare libmosquitto hop does not connect"));
    // Back to back, and at the road's pace: the second is the anchor of the goal.
    std::vector<qint64> bareHot, bare;
    for (auto *taken : {&bareHot, &bare}) {
        for (int i = 0; i < samples; ++i) {
            if (taken == &bare)
                pauseAsTheRoad();
            const qint64 t = hop.sample();
            if (t < 0)
                return fail(QStringLiteral("a bare hop message got lost"));
            taken->push_back(t);
        }
    }
    out << QStringLiteral("Bare hop, libmosquitto publish to subscriber, QoS 1 (%1 messages):\n"
                          "  at the road's pace p50 %2 ms   p99 %3 ms   (back to back p50 %4 ms)")
               .arg(samples)
               .arg(percentileMs(bare, 0.5), 0, 'f', 3)
               .arg(percentileMs(bare, 0.99), 0, 'f', 3)
               .arg(percentileMs(bareHot, 0.5), 0, 'f', 3)
        << Qt::endl;

    for (const int poll : polls) {
        Machine station;
        Machine remote;
        if (!station.start(QStringLiteral("station-%1").arg(poll)) ||
            !remote.start(QStringLiteral("remote-%1").arg(poll)))
            return fail(QStringLiteral("the private buses do not start"));
        const QString program = QStringLiteral(TARN_BUILD_DIR "/rigbus-mqtt/rigbus-mqtt");
        const QString name = QStringLiteral("bench%1").arg(poll);
        const QStringList common{QStringLiteral("--broker"),        broker.address(),
                                 QStringLiteral("--station"),       name,
                                 QStringLiteral("--username"),      broker.username(),
                                 QStringLiteral("--password-file"), broker.passwordFile()};
        QProcess stationBridge;
        QProcess remoteBridge;
        // traced: both keep their trace lines for takeTrace(); otherwise they are quiet but for trouble.
        const auto startBridges = [&](bool traced) {
            for (auto [bridge, machine] :
                 {std::pair{&stationBridge, &station}, std::pair{&remoteBridge, &remote}}) {
                QProcessEnvironment env = machine->bus.processEnvironment();
                if (traced)
                    env.insert(QStringLiteral("QT_LOGGING_RULES"),
                               QStringLiteral("rigbus.mqtt.trace.debug=true"));
                bridge->setProcessEnvironment(env);
                bridge->setProcessChannelMode(traced ? QProcess::SeparateChannels
                                                     : QProcess::ForwardedErrorChannel);
            }
            stationBridge.start(
                program, common + QStringList{QStringLiteral("--role"), QStringLiteral("station"),
                                              QStringLiteral("--poll-interval"), QString::number(poll)});
            remoteBridge.start(program,
                               common + QStringList{QStringLiteral("--role"), QStringLiteral("remote")});
        };
        const auto stopBridges = [&] {
            for (QProcess *p : {&stationBridge, &remoteBridge}) {
                p->terminate();
                if (!p->waitForFinished(10000))
                    p->kill();
            }
        };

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
        // One pass of single changes: the time from each write to the read that shows it, and for
        // each the stamps of its start, the write's answer and the read.
        struct Sample
        {
            qint64 start, answered, read;
        };
        const auto road = [&](int first, std::vector<Sample> *taken) -> QString {
            if (!station.rig.man->putlData1(first - 1) || !waitFor(first - 1, 30000))
                return QStringLiteral("the first value never reached the remote");
            for (int i = first; i < first + samples; ++i) {
                pauseAsTheRoad();
                const qint64 start = nowNs();
                if (!station.rig.man->putlData1(i))
                    return QStringLiteral("lData1 not written");
                const qint64 answered = nowNs();
                if (!waitFor(i, 5000))
                    return QStringLiteral("value %1 never reached the remote").arg(i);
                taken->push_back({start, answered, nowNs()});
            }
            return QString();
        };
        const auto spans = [](const std::vector<Sample> &taken) {
            std::vector<qint64> times;
            for (const Sample &sample : taken)
                times.push_back(sample.read - sample.start);
            return times;
        };

        startBridges(false);
        std::vector<Sample> untraced;
        if (const QString why = road(0, &untraced); !why.isEmpty())
            return fail(why);
        const std::vector<qint64> times = spans(untraced);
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
        // remote and one read there, in this process; back to back, and at the road's pace (the
        // anchor of the goal: a call into a Rigbus at rest costs more than one into a busy one).
        std::vector<qint64> floorHot, floor;
        QElapsedTimer clock;
        for (auto *taken : {&floorHot, &floor}) {
            for (int i = 0; i < samples; ++i) {
                if (taken == &floor)
                    pauseAsTheRoad();
                clock.start();
                if (!station.rig.man->putlData2(i) || !remote.rig.man->putNewlData2(i) ||
                    remote.rig.man->NewlData2().valueOr(-1) != i)
                    return fail(QStringLiteral("D-Bus floor: a call failed"));
                taken->push_back(clock.nsecsElapsed());
            }
        }
        out << QStringLiteral("D-Bus floor, a write at each end and a read at the remote (%1 rounds):\n"
                              "  at the road's pace p50 %2 ms   p99 %3 ms   (back to back p50 %4 ms)")
                   .arg(samples)
                   .arg(percentileMs(floor, 0.5), 0, 'f', 3)
                   .arg(percentileMs(floor, 0.99), 0, 'f', 3)
                   .arg(percentileMs(floorHot, 0.5), 0, 'f', 3)
            << Qt::endl;
        const double anchor = percentileMs(floor, 0.5) + percentileMs(bare, 0.5);
        out << QStringLiteral("Goal check: p50 / (floor + hop) x%1 (goal 1.4), p99 / p50 x%2 (goal 3)")
                   .arg(percentileMs(times, 0.5) / anchor, 0, 'f', 2)
                   .arg(percentileMs(times, 0.99) / percentileMs(times, 0.5), 0, 'f', 2)
            << Qt::endl;

        // The burst: 10,000 writes over four properties as fast as the station's Rigbus takes them.
        const int burst = 10000;
        clock.start();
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
        QElapsedTimer settle;
        settle.start();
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
        stopBridges();

        // The same road again, every hop stamped: the bridges trace, this program watches both
        // buses and the broker.
        Stamps stamps;
        QThread watching;
        watching.start();
        BusWatch stationWatch(station.bus.address(), QStringLiteral("station signal"), stamps);
        BusWatch remoteWatch(remote.bus.address(), QStringLiteral("remote signal"), stamps);
        for (BusWatch *watch : {&stationWatch, &remoteWatch}) {
            watch->moveToThread(&watching);
            QMetaObject::invokeMethod(
                watch, [watch] { watch->start(); }, Qt::BlockingQueuedConnection);
        }
        hop.watch(QStringLiteral("rigbus/%1/rig").arg(name), QStringLiteral("broker"), &stamps);
        startBridges(true);
        std::vector<Sample> traced;
        const QString why = road(2 * burst, &traced);
        stopBridges();
        watching.quit();
        watching.wait();
        if (!why.isEmpty())
            return fail(why);
        takeTrace(stationBridge.readAllStandardError(), QStringLiteral("station"), stamps);
        takeTrace(remoteBridge.readAllStandardError(), QStringLiteral("remote"), stamps);
        stamps.sort();
        // A bridge may stamp its own step after the reader has seen the value (the answer to the
        // remote's write): looked for a little after the read, well before the next write.
        constexpr qint64 kLate = 50'000'000;
        std::map<QString, std::vector<qint64>> at; // ns after the write, per hop
        for (const Sample &sample : traced) {
            for (const Hop &h : kHops) {
                const QString stamp = QLatin1String(h.stamp);
                const qint64 t = stamp == QLatin1String("write answered") ? sample.answered
                                 : stamp == QLatin1String("read")
                                     ? sample.read
                                     : stamps.first(stamp, sample.start, sample.read + kLate);
                if (t >= 0)
                    at[stamp].push_back(t - sample.start);
            }
        }
        out << QStringLiteral("Hops of the road, traced (%1 values), ms after the station write; "
                              "step: p50 of the time since the hop before:")
                   .arg(traced.size())
            << Qt::endl;
        double before = 0;
        for (const Hop &h : kHops) {
            const std::vector<qint64> &times = at[QLatin1String(h.stamp)];
            if (times.size() < traced.size() / 2) {
                out << QStringLiteral("  hop: %1 | not stamped").arg(QLatin1String(h.words)) << Qt::endl;
                continue;
            }
            const double p50 = percentileMs(times, 0.5);
            out << QStringLiteral("  hop: %1 | p50 %2 ms | p99 %3 ms | step %4 ms")
                       .arg(QLatin1String(h.words))
                       .arg(p50, 0, 'f', 3)
                       .arg(percentileMs(times, 0.99), 0, 'f', 3)
                       .arg(p50 - before, 0, 'f', 3)
                << Qt::endl;
            before = p50;
        }
    }
    return 0;
}

#include "mqtt_latency.moc"
