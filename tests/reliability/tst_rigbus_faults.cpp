// SPDX-License-Identifier: GPL-3.0-or-later
// Rigbus under client faults: clients are killed while they hold connectors, references to the
// shared object and advised listeners, over and over; listeners hang or are stopped in the middle
// of an event. Whatever a dead client held goes within a second, the shared object lives exactly
// as long as a live client holds it, the server ends when nobody is left and the next client gets
// a fresh object; a hung listener holds a command up once, for no longer than the bound.
#include "Peer.h"
#include "PrivateBus.h"
#include "RigbusServer.h"
#include "RigbusService.h"
#include "Soak.h"
#include "StopProcess.h"

#include <QElapsedTimer>
#include <QtTest>

#include <csignal>
#include <memory>
#include <random>

namespace {

// One client process and what it holds, as the server should count it.
struct Client
{
    std::unique_ptr<Peer> peer;
    QString name;
    int connectors = 0;
    bool man = false;
    bool listens = false;
    int eventsSeen = 0;
};

bool ok(const QString &answer)
{
    return answer.startsWith(QLatin1String("ok"));
}

} // namespace

class tst_rigbus_faults : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void killedClientsLoseEverything();
    void hungListenerHoldsUpOneCommandOnce_data();
    void hungListenerHoldsUpOneCommandOnce();

private:
    std::unique_ptr<PrivateBus> m_bus;
};

void tst_rigbus_faults::initTestCase()
{
    m_bus = PrivateBus::startAsSessionBus();
    QVERIFY(m_bus);
}

// Generations of two to four clients with a random mix of holdings share one object; they are
// killed one by one in random order. After each kill the server must count exactly what the live
// clients hold, within a second; the live ones still read the generation's value and are told of
// a command. When the last one is gone the server ends, and the next generation starts a fresh
// server with a fresh object.
void tst_rigbus_faults::killedClientsLoseEverything()
{
    const int kills = Soak::size(24, 200);
    // What "released within 1 s" allows: the server drops a client's references as soon as the bus
    // reports it gone, a matter of milliseconds.
    const int releaseBoundMs = 1000;
    std::mt19937 random(20261216);
    const auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };

    int killed = 0;
    int generation = 0;
    qint64 previousServer = 0;
    qint64 slowestReleaseMs = 0, slowestExitMs = 0;
    while (killed < kills) {
        ++generation;
        std::vector<Client> clients(size_t(2 + pick(3)));
        int number = 0;
        for (Client &c : clients) {
            c.peer = std::make_unique<Peer>(*m_bus);
            c.name = QStringLiteral("L%1").arg(++number);
            QVERIFY(c.peer->start());
            QVERIFY(ok(c.peer->send(QStringLiteral("connect"))));
            c.connectors = 1;
            c.man = true;
        }
        // A fresh server and a fresh object for every generation.
        const qint64 server = RigbusServer::pid();
        QVERIFY(server > 0);
        QVERIFY(server != previousServer);
        previousServer = server;
        QCOMPARE(clients.front().peer->send(QStringLiteral("get Band")), QStringLiteral("ok 0"));
        QVERIFY(ok(clients.front().peer->send(QStringLiteral("set Band %1").arg(generation))));
        const QStringList shared = RigbusServer::objects();
        QCOMPARE(shared.size(), 1);

        for (size_t i = 0; i < clients.size(); ++i) {
            Client &c = clients[i];
            if (pick(2)) {
                QVERIFY(ok(c.peer->send(QStringLiteral("connector"))));
                ++c.connectors;
            }
            if (pick(3)) {
                QVERIFY(ok(c.peer->send(QStringLiteral("listen ") + c.name)));
                c.listens = true;
            }
            // Some keep only their reference to the object; the first keeps its connector, so that
            // the object stays the shared one while the others set up.
            if (i > 0 && pick(4) == 0) {
                QCOMPARE(c.peer->send(QStringLiteral("release-connector")), QStringLiteral("ok"));
                --c.connectors;
            }
        }

        std::shuffle(clients.begin(), clients.end(), random);
        while (!clients.empty()) {
            const QString victim = clients.back().name;
            QElapsedTimer clock;
            clock.start();
            clients.back().peer->kill();
            clients.pop_back();
            ++killed;

            int connectors = 0;
            bool held = false;
            for (const Client &c : clients) {
                connectors += c.connectors;
                held = held || c.man || c.connectors > 0;
            }
            const QStringList objects = held ? shared : QStringList();
            QVERIFY(QTest::qWaitFor(
                [&] {
                    return RigbusServer::connectorCount() == connectors && RigbusServer::objects() == objects;
                },
                releaseBoundMs * 10));
            const qint64 released = clock.elapsed();
            slowestReleaseMs = std::max(slowestReleaseMs, released);
            QVERIFY2(released <= releaseBoundMs,
                     qPrintable(QStringLiteral("generation %1: what %2 held went only after %3 ms")
                                    .arg(generation)
                                    .arg(victim)
                                    .arg(released)));

            // The survivors still share the same object; a command reaches each of their
            // listeners once, without waiting for the dead ones.
            if (!clients.empty()) {
                Client &caller = clients.front();
                QCOMPARE(caller.peer->send(QStringLiteral("get Band")),
                         QStringLiteral("ok %1").arg(generation));
                clock.start();
                QCOMPARE(caller.peer->send(QStringLiteral("call SetUpdated")), QStringLiteral("ok"));
                QVERIFY2(clock.elapsed() < releaseBoundMs, "a command waited for a dead listener");
                for (Client &c : clients) {
                    if (!c.listens)
                        continue;
                    ++c.eventsSeen;
                    QVERIFY(c.peer->waitFor([&] { return c.peer->events().size() >= c.eventsSeen; }));
                    QCOMPARE(c.peer->events().size(), c.eventsSeen);
                }
            }
        }

        // Nobody left: the server ends by itself.
        QElapsedTimer clock;
        clock.start();
        QVERIFY(QTest::qWaitFor([] { return RigbusServer::owner().isEmpty(); }, 20000));
        slowestExitMs = std::max(slowestExitMs, clock.elapsed());
    }
    qInfo("%d clients killed in %d generations; slowest release %lld ms, slowest server exit %lld ms", killed,
          generation, slowestReleaseMs, slowestExitMs);
}

void tst_rigbus_faults::hungListenerHoldsUpOneCommandOnce_data()
{
    QTest::addColumn<bool>("stopped");
    QTest::newRow("handler never returns") << false;
    QTest::newRow("process stopped, then continued") << true;
}

// One listener stops answering in the middle of an event. The command that raised it waits for it
// no longer than the server's bound; later commands do not wait for it at all, and the steady
// listener is told of every one. A stopped listener that comes back is told again.
void tst_rigbus_faults::hungListenerHoldsUpOneCommandOnce()
{
    QFETCH(bool, stopped);
    const int bound = RigbusService::SinkTimeoutMs;
    Peer hung(*m_bus), steady(*m_bus), caller(*m_bus);
    QVERIFY(hung.start() && steady.start() && caller.start());
    for (Peer *p : {&hung, &steady, &caller})
        QVERIFY(ok(p->send(QStringLiteral("connect"))));
    QVERIFY(ok(hung.send(QStringLiteral("listen H"))));
    QVERIFY(ok(steady.send(QStringLiteral("listen S"))));
    if (stopped)
        QVERIFY(StopProcess::stop(pid_t(hung.process().processId())));
    else
        QCOMPARE(hung.send(QStringLiteral("on H RaiseUpdated hang")), QStringLiteral("ok"));

    QElapsedTimer clock;
    clock.start();
    QCOMPARE(caller.send(QStringLiteral("call SetUpdated")), QStringLiteral("ok"));
    const qint64 first = clock.elapsed();
    // The bound plus a generous allowance for a loaded machine; without a bound the command would
    // wait for the bus's own 25 s.
    QVERIFY2(first <= bound + 2000, qPrintable(QStringLiteral("held up %1 ms").arg(first)));

    const int later = 5;
    for (int i = 0; i < later; ++i) {
        clock.start();
        QCOMPARE(caller.send(QStringLiteral("call SetUpdated")), QStringLiteral("ok"));
        // Half the bound: far more than a command takes, far less than a wait for the listener.
        QVERIFY2(
            clock.elapsed() < bound / 2,
            qPrintable(
                QStringLiteral("command %1 after the hang held up %2 ms").arg(i + 2).arg(clock.elapsed())));
    }
    QVERIFY(steady.waitFor([&] { return steady.events().size() == 1 + later; }));

    if (stopped) {
        // Back again: it answers the event it was stopped in, and is told of the next ones.
        QCOMPARE(::kill(pid_t(hung.process().processId()), SIGCONT), 0);
        QVERIFY(hung.waitForNote(QStringLiteral("event H RaiseUpdated")));
        QVERIFY(QTest::qWaitFor(
            [&] {
                caller.send(QStringLiteral("call SetUpdated"));
                return hung.events().size() >= 2;
            },
            bound * 5));
    } else {
        hung.kill();
    }
    clock.start();
    QCOMPARE(caller.send(QStringLiteral("call SetUpdated")), QStringLiteral("ok"));
    QVERIFY(clock.elapsed() < bound / 2);
}

QTEST_GUILESS_MAIN(tst_rigbus_faults)
#include "tst_rigbus_faults.moc"
