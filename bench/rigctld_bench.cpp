// SPDX-License-Identifier: GPL-3.0-or-later
// rigbus-rigctld beside the rigctld it stands in for, in one run: the round trip of one `f` through
// rigbus-rigctld (answered from its copy of Rigbus's record) and straight from `rigctld -m 1`
// (hamlib's dummy rig), interleaved on one connection each with a bare line server, the floor of
// any server on this machine, and with a plain D-Bus read of Freq, what each `f` would cost if it
// asked Rigbus; then 8 and 32 clients reading at once from each.
//
//   build/bench/rigctld_bench [reads] [seconds]
#include "Percentiles.h"

#include "PrivateBus.h"
#include "RigChain.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTcpSocket>
#include <QTest>
#include <QTextStream>
#include <RbMan.h>
#include <Rigbus.h>
#include <RigbusHold.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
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

// The floor under both servers: a process of its own (this program again, with
// --bare-line-server) that answers every line at once with a fixed frequency, from one blocking
// recv and one send, as the leanest server could. In a process of its own, as the servers are: a
// thread of the client's process could be woken more cheaply than another process can. What a
// real server takes beyond this is its own; the rest is the loopback round trip and two wake-ups,
// the same for everyone. It prints its port, then serves one connection until it closes.
int bareLineServer()
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return 1;
    std::printf("%u\n", unsigned(ntohs(address.sin_port)));
    std::fflush(stdout);
    const int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0)
        return 1;
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    char buffer[256];
    // The client sends its next line only once the last one is answered.
    while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
        if (::send(fd, "145000000\n", 10, MSG_NOSIGNAL) != 10)
            return 1;
    }
    return 0;
}

bool latency(quint16 server, quint16 rigctld, RbMan &man, int reads)
{
    QProcess bare;
    bare.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    bare.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--bare-line-server")});
    const bool barePort = bare.waitForStarted() && (bare.canReadLine() || bare.waitForReadyRead(5000));
    const quint16 bareServer = barePort ? quint16(bare.readLine().trimmed().toUInt()) : 0;
    auto viaServer = connectTo(server);
    auto straight = connectTo(rigctld);
    auto floor = bareServer ? connectTo(bareServer) : nullptr;
    if (!viaServer || !straight || !floor) {
        out << "cannot connect" << Qt::endl;
        return false;
    }
    std::vector<qint64> serverTimes, rigctldTimes, floorTimes, busTimes;
    QElapsedTimer clock;
    for (int i = 0; i < reads + reads / 10; ++i) {
        const qint64 a = timedRead(*viaServer);
        const qint64 b = timedRead(*straight);
        const qint64 e = timedRead(*floor);
        clock.start();
        const bool busOk = man.Freq().ok();
        const qint64 c = clock.nsecsElapsed();
        if (a < 0 || b < 0 || e < 0 || !busOk) {
            out << "a read failed" << Qt::endl;
            return false;
        }
        if (i >= reads / 10) { // the first tenth warms up
            serverTimes.push_back(a);
            rigctldTimes.push_back(b);
            floorTimes.push_back(e);
            busTimes.push_back(c);
        }
    }
    floor.reset(); // ends the bare server
    bare.waitForFinished(5000);
    const Figures s = percentiles(serverTimes), r = percentiles(rigctldTimes), d = percentiles(busTimes),
                  f = percentiles(floorTimes);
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
    out << QStringLiteral("f via a bare line server  p50 %1 us  p99 %2 us\n")
               .arg(f.p50, 0, 'f', 1)
               .arg(f.p99, 0, 'f', 1);
    out << QStringLiteral("rigbus-rigctld / rigctld  p50 %1x  p99 %2x\n")
               .arg(s.p50 / r.p50, 0, 'f', 2)
               .arg(s.p99 / r.p99, 0, 'f', 2);
    out << QStringLiteral("bare line server / rigctld  p50 %1x  p99 %2x\n")
               .arg(f.p50 / r.p50, 0, 'f', 2)
               .arg(f.p99 / r.p99, 0, 'f', 2);
    // Each server's own share of the round trip: what it takes beyond the bare server.
    out << QStringLiteral("rigbus-rigctld above the bare server  p50 %1 us\n").arg(s.p50 - f.p50, 0, 'f', 1);
    out << QStringLiteral("rigctld above the bare server  p50 %1 us\n").arg(r.p50 - f.p50, 0, 'f', 1);
    return true;
}

// `clients` connections, each in a thread of its own with a plain blocking socket, each sending its
// next `f` as soon as the last one is answered. Threads rather than one event loop here: the figure
// is the server's, and a single loop of clients (with QTest::qWait's 10 ms naps between its turns)
// measured mostly itself. The slowest client's share shows whether anyone was held up.
void crowd(const char *label, quint16 port, int clients, int seconds)
{
    struct Tally
    {
        qint64 reads = 0;
        qint64 errors = 0;
    };
    std::vector<Tally> tallies(static_cast<size_t>(clients));
    std::atomic<bool> go{false}, running{true};
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i) {
        threads.emplace_back([&, i] {
            Tally &tally = tallies[size_t(i)];
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(port);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
                ++tally.errors;
                ::close(fd);
                return;
            }
            while (!go.load())
                std::this_thread::yield();
            char buffer[256];
            while (running.load()) {
                if (::send(fd, "f\n", 2, MSG_NOSIGNAL) != 2) {
                    ++tally.errors;
                    break;
                }
                // One answer is one line: read until its end.
                qsizetype got = 0;
                bool lineEnd = false;
                while (!lineEnd) {
                    const ssize_t n = ::recv(fd, buffer + got, sizeof buffer - size_t(got), 0);
                    if (n <= 0)
                        break;
                    got += n;
                    lineEnd = buffer[got - 1] == '\n';
                }
                if (lineEnd && buffer[0] >= '0' && buffer[0] <= '9')
                    ++tally.reads;
                else
                    ++tally.errors;
                if (!lineEnd)
                    break;
            }
            ::close(fd);
        });
    }
    QElapsedTimer clock;
    clock.start();
    go = true;
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    running = false;
    const double elapsed = double(clock.nsecsElapsed()) / 1e9;
    for (auto &thread : threads)
        thread.join();
    qint64 reads = 0, errors = 0, slowest = -1;
    for (const Tally &tally : tallies) {
        reads += tally.reads;
        errors += tally.errors;
        slowest = slowest < 0 ? tally.reads : std::min(slowest, tally.reads);
    }
    out << QStringLiteral(
               "%1 clients via %2: %3 reads/s, %4 errors, slowest client %5 of a fair share (%6 s)\n")
               .arg(clients)
               .arg(QLatin1String(label))
               .arg(double(reads) / elapsed, 0, 'f', 0)
               .arg(errors)
               .arg(reads > 0 ? double(slowest) * clients / double(reads) : 0.0, 0, 'f', 2)
               .arg(seconds);
    out.flush();
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc > 1 && std::strcmp(argv[1], "--bare-line-server") == 0)
        return bareLineServer();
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
    // Each crowd against both servers in turn, so that both meet the same load of the machine.
    for (const int clients : {8, 32}) {
        crowd("rigbus-rigctld", chain.serverPort(), clients, seconds);
        crowd("rigctld -m 1", chain.rigctldPort(), clients, seconds);
    }
    return 0;
}
