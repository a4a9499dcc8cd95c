// SPDX-License-Identifier: GPL-3.0-or-later
// Rigbus figures on a private bus: the round trip of one Band read beside a Peer.Ping to the same
// server (both measured in one run, interleaved), one reading of the rig written whole beside the
// same fields written one by one, and the time one command takes to reach 1, 10 and 100 listeners
// spread over up to ten client processes.
//
//   build/bench/rigbus_bench [reads] [commands]
#include "Percentiles.h"

#include "Peer.h"
#include "PrivateBus.h"
#include "RbMan.h"
#include "RigbusHold.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QTextStream>

#include <algorithm>
#include <vector>

namespace {

// Shared by measure() and main(). The figures end in a plain "\n" and may sit in the stream's
// buffer until the program exits; the failure messages use Qt::endl, which flushes, so they show
// at once.
QTextStream out(stdout);

using Bench::Figures;
using Bench::percentiles;

// Runs the three comparisons in turn on one RbMan and prints each as soon as it is done. The first
// failed call ends the run with false, which main() turns into exit code 1. The percentiles rest
// on reads and commands being large enough, which main() sees to.
bool measure(const PrivateBus &bus, RbMan &man, int reads, int commands)
{
    // Built once, outside the timed loop, and sent again each round over man's own connection, so
    // that Band and Ping differ in what is asked and not in the route.
    QDBusMessage ping = QDBusMessage::createMethodCall(
        man.service(), man.path(), QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping"));
    QDBusConnection connection = man.connection();
    std::vector<qint64> bandTimes, pingTimes;
    QElapsedTimer clock;
    // A tenth more rounds than asked for: 20000 reads make 22000 rounds, of which the first 2000
    // are dropped and 20000 kept.
    for (int i = 0; i < reads + reads / 10; ++i) {
        clock.start();
        const bool bandOk = man.Band().ok();
        const qint64 band = clock.nsecsElapsed();
        clock.start();
        // An error reply or a timeout comes back as another message type and counts as a failed
        // call.
        const bool pingOk = connection.call(ping).type() == QDBusMessage::ReplyMessage;
        const qint64 pinged = clock.nsecsElapsed();
        if (!bandOk || !pingOk) {
            out << "a call failed" << Qt::endl;
            return false;
        }
        if (i >= reads / 10) { // the first tenth warms up
            bandTimes.push_back(band);
            pingTimes.push_back(pinged);
        }
    }
    const Figures band = percentiles(bandTimes), pinged = percentiles(pingTimes);
    out << QStringLiteral("Band read    p50 %1 us  p99 %2 us  (%3 reads)\n")
               .arg(band.p50, 0, 'f', 1)
               .arg(band.p99, 0, 'f', 1)
               .arg(reads);
    out << QStringLiteral("Peer.Ping    p50 %1 us  p99 %2 us\n")
               .arg(pinged.p50, 0, 'f', 1)
               .arg(pinged.p99, 0, 'f', 1);
    // A ratio of two percentiles, not a percentile of per-round ratios: 60 us beside 40 us prints
    // 1.50x, though the two may come from different rounds.
    out << QStringLiteral("Band / Ping  p50 %1x  p99 %2x\n\n")
               .arg(band.p50 / pinged.p50, 0, 'f', 2)
               .arg(band.p99 / pinged.p99, 0, 'f', 2);

    // One reading of the rig, as rigbus-hamlib writes it: once as one whole write, once as the
    // single writes it replaces, one per field, interleaved.
    std::vector<qint64> wholeTimes, singleTimes;
    // A quarter of the reads, again with a tenth on top: 20000 gives 5500 rounds, 500 of them
    // dropped.
    for (int i = 0; i < reads / 4 + reads / 40; ++i) {
        // Steps by 1 kHz and wraps after 1000 rounds, so Freq differs from one round to the next:
        // round 1001 writes 14.001 with mode 1 and filter 2.
        const double mhz = 14.0 + (i % 1000) / 1000.0;
        const qint32 mode = i % 2 ? 1 : 2;
        const QVariantMap reading{{QStringLiteral("Freq"), mhz},
                                  {QStringLiteral("Mode"), QVariant::fromValue(mode)},
                                  {QStringLiteral("Filter"), QVariant::fromValue(qint32(i % 3))},
                                  {QStringLiteral("Band"), QVariant::fromValue(qint32(5))}};
        clock.start();
        bool ok = man.setFields(reading).ok();
        const qint64 whole = clock.nsecsElapsed();
        clock.start();
        // QVariantMap iterates in key order, so the writes go out as Band, Filter, Freq, Mode. A
        // failed write, the whole one included, stops the loop.
        for (auto it = reading.constBegin(); ok && it != reading.constEnd(); ++it)
            ok = man.setProperty(it.key(), it.value()).ok();
        const qint64 singles = clock.nsecsElapsed();
        if (!ok) {
            out << "a write failed" << Qt::endl;
            return false;
        }
        if (i >= reads / 40) {
            wholeTimes.push_back(whole);
            singleTimes.push_back(singles);
        }
    }
    const Figures whole = percentiles(wholeTimes), singles = percentiles(singleTimes);
    out << QStringLiteral("Whole write of 4 fields    p50 %1 us  p99 %2 us  (%3 readings)\n")
               .arg(whole.p50, 0, 'f', 1)
               .arg(whole.p99, 0, 'f', 1)
               .arg(wholeTimes.size());
    out << QStringLiteral("4 single writes            p50 %1 us  p99 %2 us\n")
               .arg(singles.p50, 0, 'f', 1)
               .arg(singles.p99, 0, 'f', 1);
    out << QStringLiteral("Whole / singles  p50 %1x  p99 %2x\n\n")
               .arg(whole.p50 / singles.p50, 0, 'f', 2)
               .arg(whole.p99 / singles.p99, 0, 'f', 2);

    std::vector<std::unique_ptr<Peer>> peers;
    // Counts the listeners set up so far. Peers and listeners carry over from one size to the
    // next, so each step adds only what is missing.
    int listening = 0;
    for (const int listeners : {1, 10, 100}) {
        while (peers.size() < size_t(std::min(listeners, 10))) {
            peers.push_back(std::make_unique<Peer>(bus));
            if (!peers.back()->start() ||
                !peers.back()->send(QStringLiteral("connect")).startsWith(QLatin1String("ok")))
                return false;
        }
        // Dealt out in turn: L0 goes to the first process, L1 to L9 to one new process each, and
        // L10 to L99 add nine more to each, ten apiece.
        for (; listening < listeners; ++listening) {
            if (!peers.at(size_t(listening) % peers.size())
                     ->send(QStringLiteral("listen L%1").arg(listening))
                     .startsWith(QLatin1String("ok")))
                return false;
        }
        std::vector<qint64> times;
        for (int i = 0; i < commands; ++i) {
            // The clock covers the call as this process sees it, until SetUpdated returns. Every
            // command counts here; there is no warm-up.
            clock.start();
            if (!man.SetUpdated()) {
                out << "SetUpdated failed" << Qt::endl;
                return false;
            }
            times.push_back(clock.nsecsElapsed());
        }
        // Done between sizes, outside the timed loop, so it adds nothing to the figures; what it
        // returns is dropped.
        for (auto &peer : peers)
            peer->takeNotes();
        const Figures told = percentiles(times);
        out << QStringLiteral(
                   "SetUpdated to %1 listeners in %2 processes: p50 %3 us  p99 %4 us  (%5 commands)\n")
                   .arg(listeners, 3)
                   .arg(peers.size())
                   .arg(told.p50, 0, 'f', 1)
                   .arg(told.p99, 0, 'f', 1)
                   .arg(commands);
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int reads = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 20000;
    const int commands = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 300;

    // TARN_BENCH_RIGBUS: another build of Rigbus (or a wrapper that starts one), to compare with this one.
    PrivateBus bus(qEnvironmentVariable("TARN_BENCH_RIGBUS", PrivateBus::defaultServerExec()));
    if (!bus.start()) {
        out << bus.errorString() << Qt::endl;
        return 1;
    }
    // Has to come before holdRigbus(), which is handed no bus.
    bus.useAsSessionBus();
    const RigbusHold rig = holdRigbus();
    if (!rig) {
        out << rig.error.message() << Qt::endl;
        return 1;
    }
    // Text that is not a number parses as 0 and is raised here to 100 reads or 10 commands. At 100
    // reads the write comparison still keeps 25 rounds after dropping 2.
    return measure(bus, *rig.man, std::max(reads, 100), std::max(commands, 10)) ? 0 : 1;
}
