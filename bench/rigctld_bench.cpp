// SPDX-License-Identifier: GPL-3.0-or-later
// rigbus-rigctld beside the rigctld it stands in for, in one run: the round trip of one `f` through
// rigbus-rigctld (answered from its copy of Rigbus's record) and straight from `rigctld -m 1`
// (hamlib's dummy rig), interleaved on one connection each, with a plain D-Bus read of Freq beside
// them, what each `f` would cost if it asked Rigbus; then 8 clients reading at once from each.
//
//   build/bench/rigctld_bench [reads] [seconds]
#include "Percentiles.h"

#include "PrivateBus.h"
#include "RigChain.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTest>
#include <QTextStream>
#include <RbMan.h>
#include <Rigbus.h>
#include <RigbusHold.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

QTextStream out(stdout);

using Bench::Figures;
using Bench::percentiles;

std::unique_ptr<QTcpSocket> connectTo(quint16 port)
{
    auto socket = std::make_unique<QTcpSocket>();
    socket->connectToHost(QHostAddress::LocalHost, port);
    if (!socket->waitForConnected(5000))
        return nullptr;
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    return socket;
}

// One `f`, answered with a frequency; -1 on anything else.
qint64 timedRead(QTcpSocket &socket)
{
    QElapsedTimer clock;
    clock.start();
    socket.write("f\n");
    socket.flush();
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(5000))
            return -1;
    }
    const qint64 elapsed = clock.nsecsElapsed();
    const QByteArray line = socket.readLine();
    return line.size() > 1 && line.front() >= '0' && line.front() <= '9' ? elapsed : -1;
}

bool latency(quint16 server, quint16 rigctld, RbMan &man, int reads)
{
    auto viaServer = connectTo(server);
    auto straight = connectTo(rigctld);
    if (!viaServer || !straight) {
        out << "cannot connect" << Qt::endl;
        return false;
    }
    std::vector<qint64> serverTimes, rigctldTimes, busTimes;
    QElapsedTimer clock;
    for (int i = 0; i < reads + reads / 10; ++i) {
        const qint64 a = timedRead(*viaServer);
        const qint64 b = timedRead(*straight);
        clock.start();
        const bool busOk = man.Freq().ok();
        const qint64 c = clock.nsecsElapsed();
        if (a < 0 || b < 0 || !busOk) {
            out << "a read failed" << Qt::endl;
            return false;
        }
        if (i >= reads / 10) { // the first tenth warms up
            serverTimes.push_back(a);
            rigctldTimes.push_back(b);
            busTimes.push_back(c);
        }
    }
    const Figures s = percentiles(serverTimes), r = percentiles(rigctldTimes), d = percentiles(busTimes);
    out << QStringLiteral("f via rigbus-rigctld   p50 %1 us  p99 %2 us  (%3 reads)\n")
               .arg(s.p50, 0, 'f', 1)
               .arg(s.p99, 0, 'f', 1)
               .arg(reads);
    out << QStringLiteral("f via rigctld -m 1     p50 %1 us  p99 %2 us\n")
               .arg(r.p50, 0, 'f', 1)
               .arg(r.p99, 0, 'f', 1);
    // What the first figure would be at least if each read asked Rigbus: one D-Bus read, nothing else.
    out << QStringLiteral("Freq read from Rigbus  p50 %1 us  p99 %2 us\n")
               .arg(d.p50, 0, 'f', 1)
               .arg(d.p99, 0, 'f', 1);
    out << QStringLiteral("rigbus-rigctld / rigctld  p50 %1x  p99 %2x\n")
               .arg(s.p50 / r.p50, 0, 'f', 2)
               .arg(s.p99 / r.p99, 0, 'f', 2);
    return true;
}

// Eight connections, each sending its next `f` as soon as the last one is answered.
void crowd(const char *label, quint16 port, int seconds)
{
    constexpr int kClients = 8;
    std::vector<std::unique_ptr<QTcpSocket>> clients;
    qint64 reads = 0, errors = 0;
    bool running = true;
    for (int i = 0; i < kClients; ++i) {
        auto socket = connectTo(port);
        if (!socket) {
            ++errors;
            continue;
        }
        QTcpSocket *raw = socket.get();
        QObject::connect(raw, &QTcpSocket::readyRead, raw, [raw, &reads, &errors, &running] {
            while (raw->canReadLine()) {
                const QByteArray line = raw->readLine();
                if (line.front() >= '0' && line.front() <= '9')
                    ++reads;
                else
                    ++errors;
                if (running)
                    raw->write("f\n");
            }
        });
        clients.push_back(std::move(socket));
    }
    QElapsedTimer clock;
    clock.start();
    for (auto &client : clients)
        client->write("f\n");
    QTest::qWait(seconds * 1000);
    running = false;
    const double elapsed = clock.nsecsElapsed() / 1e9;
    out << QStringLiteral("8 clients via %1: %2 reads/s, %3 errors (%4 s)\n")
               .arg(QLatin1String(label))
               .arg(double(reads) / elapsed, 0, 'f', 0)
               .arg(errors)
               .arg(seconds);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int reads = std::max(argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 5000, 100);
    const int seconds = std::max(argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 5, 1);

    PrivateBus bus;
    if (!bus.start()) {
        out << bus.errorString() << Qt::endl;
        return 1;
    }
    bus.useAsSessionBus();
    // Held for the whole run, to see when the rig is in the record.
    const RigbusHold rig = holdRigbus();
    if (!rig) {
        out << rig.error.message() << Qt::endl;
        return 1;
    }
    RigChain chain(bus.processEnvironment());
    // rigbus-hamlib at its everyday poll interval: Rigbus serves its writes meanwhile, as it would.
    if (!chain.startRigctld() || !chain.startBridge(100) || !chain.startServer()) {
        out << chain.error() << Qt::endl;
        return 1;
    }
    if (!QTest::qWaitFor([&] { return rig.man->CAT().valueOr(0) == 1; }, 15000)) {
        out << "the rig never showed up in Rigbus" << Qt::endl;
        return 1;
    }
    if (!latency(chain.serverPort(), chain.rigctldPort(), *rig.man, reads))
        return 1;
    crowd("rigbus-rigctld", chain.serverPort(), seconds);
    crowd("rigctld -m 1  ", chain.rigctldPort(), seconds);
    return 0;
}
