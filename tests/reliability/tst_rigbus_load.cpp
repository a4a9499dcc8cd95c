// SPDX-License-Identifier: GPL-3.0-or-later
// Rigbus under load: client processes make mixed reads, writes and commands, all at once, each with
// a listener advised. No call may fail, every listener must be told of exactly the events that were
// raised, and the server's resident memory must be as high at the end of the run as after its
// first quarter, not higher.
#include "PrivateBus.h"
#include "RbMan.h"
#include "RigbusHold.h"
#include "RigbusServer.h"
#include "Soak.h"

#include <QElapsedTimer>
#include <QMap>
#include <QProcess>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace {

QMap<QString, qint64> parseCounts(const QString &text)
{
    QMap<QString, qint64> counts;
    for (const QString &part : text.split(QLatin1Char(','), Qt::SkipEmptyParts))
        counts.insert(part.section(QLatin1Char('='), 0, 0), part.section(QLatin1Char('='), 1).toLongLong());
    return counts;
}

// The test's end of one rigbus-load-client.
class LoadClient
{
public:
    LoadClient(const PrivateBus &bus, int index, int clients, qint64 calls)
    {
        m_process.setProcessEnvironment(bus.processEnvironment());
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] { collect(); });
        m_process.start(QStringLiteral(LOAD_CLIENT),
                        {QStringLiteral("--index"), QString::number(index), QStringLiteral("--clients"),
                         QString::number(clients), QStringLiteral("--calls"), QString::number(calls)});
    }
    ~LoadClient()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    void send(const QByteArray &line) { m_process.write(line + '\n'); }
    // The last line that starts with `word`, without the word; empty while there is none.
    QString line(const QString &word) const { return m_lines.value(word); }
    bool has(const QString &word) const { return m_lines.contains(word); }
    qint64 progress() const { return m_lines.value(QStringLiteral("progress")).toLongLong(); }
    QProcess &process() { return m_process; }

private:
    void collect()
    {
        m_buffer += m_process.readAllStandardOutput();
        for (qsizetype end = m_buffer.indexOf('\n'); end >= 0; end = m_buffer.indexOf('\n')) {
            const QString text = QString::fromUtf8(m_buffer.left(end));
            m_buffer.remove(0, end + 1);
            m_lines.insert(text.section(QLatin1Char(' '), 0, 0), text.section(QLatin1Char(' '), 1));
        }
    }

    QProcess m_process;
    QByteArray m_buffer;
    QHash<QString, QString> m_lines;
};

struct Sample
{
    double done; // share of all calls made, 0 to 1
    qint64 kib;
};

} // namespace

class tst_rigbus_load : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void mixedCallsFromManyProcesses();
    void shortLivedClients();
    void commandsWithoutListeners();

private:
    std::unique_ptr<PrivateBus> m_bus;
};

void tst_rigbus_load::initTestCase()
{
    m_bus = PrivateBus::startAsSessionBus();
    QVERIFY(m_bus);
}

void tst_rigbus_load::mixedCallsFromManyProcesses()
{
    const int clients = 8;
    const qint64 totalCalls = Soak::size(4000, 200000);
    const qint64 perClient = totalCalls / clients;

    QProcess server;
    QVERIFY(RigbusServer::start(server, *m_bus));
    const qint64 serverPid = RigbusServer::pid();
    QCOMPARE(serverPid, server.processId());

    std::vector<std::unique_ptr<LoadClient>> load;
    for (int k = 0; k < clients; ++k)
        load.push_back(std::make_unique<LoadClient>(*m_bus, k, clients, perClient));
    const auto all = [&](const QString &word) {
        return std::all_of(load.begin(), load.end(), [&](const auto &c) { return c->has(word); });
    };
    const auto failure = [&]() -> QString {
        for (const auto &c : load) {
            if (c->has(QStringLiteral("fail")))
                return c->line(QStringLiteral("fail"));
            if (c->process().state() == QProcess::NotRunning)
                return QStringLiteral("a client ended early");
        }
        return {};
    };
    QVERIFY2(QTest::qWaitFor([&] { return all(QStringLiteral("ready")) || !failure().isEmpty(); }, 60000),
             "the clients did not get ready");
    QVERIFY2(failure().isEmpty(), qPrintable(failure()));
    QCOMPARE(RigbusServer::connectorCount(), clients);

    // Resident memory against the share of the run done, sampled while the clients work.
    QList<Sample> samples;
    QTimer sampler;
    const auto sample = [&] {
        qint64 done = 0;
        for (const auto &c : load)
            done += c->progress();
        samples << Sample{double(done) / double(perClient * clients), Soak::residentKiB(serverPid)};
    };
    QObject::connect(&sampler, &QTimer::timeout, sample);
    QElapsedTimer clock;
    clock.start();
    for (const auto &c : load)
        c->send("go");
    sampler.start(50);
    const int timeLimitMs = Soak::size(120, 1800) * 1000;
    QVERIFY2(
        QTest::qWaitFor([&] { return all(QStringLiteral("done")) || !failure().isEmpty(); }, timeLimitMs),
        "the clients did not finish in time");
    sampler.stop();
    sample();
    QVERIFY2(failure().isEmpty(), qPrintable(failure()));
    const qint64 elapsedMs = clock.elapsed();

    // Every command's event reached every listener once: each command answers only after all
    // listeners were told, so once every client is done, every event has been delivered.
    QMap<QString, qint64> raised;
    qint64 commandCount = 0;
    for (const auto &c : load) {
        const QMap<QString, qint64> issued = parseCounts(c->line(QStringLiteral("done")));
        for (auto it = issued.cbegin(); it != issued.cend(); ++it) {
            raised[it.key()] += it.value();
            commandCount += it.value();
        }
    }
    for (const auto &c : load)
        c->send("report");
    QVERIFY(QTest::qWaitFor([&] { return all(QStringLiteral("events")); }, 30000));
    for (int k = 0; k < clients; ++k)
        QCOMPARE(parseCounts(load.at(size_t(k))->line(QStringLiteral("events"))), raised);

    // Flat: the highest figure of the last quarter is no higher than that of the first, give or
    // take what the allocator keeps around (a leak of a few bytes per call shows in the full run as
    // megabytes).
    qint64 firstQuarter = 0, lastQuarter = 0;
    for (const Sample &s : std::as_const(samples)) {
        if (s.done <= 0.25)
            firstQuarter = std::max(firstQuarter, s.kib);
        if (s.done >= 0.75)
            lastQuarter = std::max(lastQuarter, s.kib);
    }
    qInfo("%lld calls (%lld commands, each told to %d listeners) in %.1f s; server resident memory: "
          "first quarter %lld KiB, last quarter %lld KiB, %lld samples",
          perClient * clients, commandCount, clients, double(elapsedMs) / 1000.0, firstQuarter, lastQuarter,
          qint64(samples.size()));
    QVERIFY(firstQuarter > 0 && lastQuarter > 0);
    if (Soak::sanitized())
        qInfo("memory not compared: sanitizer build");
    else
        QVERIFY2(lastQuarter <= firstQuarter + 1024,
                 qPrintable(QStringLiteral("grew from %1 to %2 KiB").arg(firstQuarter).arg(lastQuarter)));

    // Same server all along, and it ends cleanly once the clients have gone.
    QCOMPARE(RigbusServer::pid(), serverPid);
    for (const auto &c : load)
        c->send("exit");
    for (const auto &c : load) {
        QVERIFY(c->process().waitForFinished(30000));
        QCOMPARE(c->process().exitCode(), 0);
    }
    QVERIFY(RigbusServer::endsCleanly(server));
}

// Clients that come, make one call and go, one after another, as scripts run the command-line
// client: each ends cleanly (in the sanitizer build: without a leak), and the server serves them
// all without a restart.
void tst_rigbus_load::shortLivedClients()
{
    QProcess server;
    QVERIFY(RigbusServer::start(server, *m_bus));
    {
        QProcess holder; // keeps the server from ending between two clients
        holder.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        holder.setProcessEnvironment(m_bus->processEnvironment());
        holder.start(QStringLiteral(RIGBUS_CLI), {QStringLiteral("watch")});
        QVERIFY(QTest::qWaitFor([] { return RigbusServer::connectorCount() == 1; }, 20000));
        const QList<QStringList> calls{
            {QStringLiteral("call"), QStringLiteral("SetFreq"), QStringLiteral("14.074")},
            {QStringLiteral("set"), QStringLiteral("Band"), QStringLiteral("5")},
            {QStringLiteral("get"), QStringLiteral("Band")},
            {QStringLiteral("call"), QStringLiteral("SetSpot"), QStringLiteral("7.03"),
             QStringLiteral("DL1ABC"), QStringLiteral("cq")},
            {QStringLiteral("dump")},
        };
        const int runs = Soak::size(25, 200);
        for (int i = 0; i < runs; ++i) {
            QProcess cli;
            cli.setProcessEnvironment(m_bus->processEnvironment());
            const QStringList arguments = calls.at(i % calls.size());
            cli.start(QStringLiteral(RIGBUS_CLI), arguments);
            const auto what = [&](const char *how) {
                return QStringLiteral("run %1, rigbus %2%3: %4")
                    .arg(i)
                    .arg(arguments.join(QLatin1Char(' ')), QLatin1String(how),
                         QString::fromLocal8Bit(cli.readAllStandardError()));
            };
            QVERIFY2(cli.waitForFinished(30000), qPrintable(what(" did not end")));
            QVERIFY2(cli.exitStatus() == QProcess::NormalExit && cli.exitCode() == 0, qPrintable(what("")));
        }
        QCOMPARE(RigbusServer::pid(), server.processId());
        holder.terminate(); // the watch gives back its listener and references, and ends
        QVERIFY(holder.waitForFinished(30000));
        QCOMPARE(holder.exitCode(), 0);
    }
    QVERIFY(RigbusServer::endsCleanly(server));
}

// With nobody listening, the server answers a command at once, so the answer can come back before
// the caller has even started to wait for it. Every command still returns.
void tst_rigbus_load::commandsWithoutListeners()
{
    const RigbusHold rig = holdRigbus();
    QVERIFY(rig);
    const int commands = Soak::size(5000, 100000);
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < commands; ++i) {
        const auto done = rig.man->SetBand(i);
        QVERIFY2(done, qPrintable(done.error().message()));
    }
    QCOMPARE(rig.man->NewBand().value(), commands - 1);
    qInfo("%d commands in %.1f s", commands, double(clock.elapsed()) / 1000.0);
}

QTEST_GUILESS_MAIN(tst_rigbus_load)
#include "tst_rigbus_load.moc"
