// SPDX-License-Identifier: GPL-3.0-or-later
// What the station's programs cost while nothing happens, each beside an anchor measured in the same
// window. The real Tarn_Relays (offscreen, in a process of its own, its port open on a
// pseudo-terminal, bound to the Rigbus of this build on a private bus) and rigbus-hamlib polling
// hamlib's dummy rig (rigctld -m 1) every 100 ms, as a station at rest runs them, are left alone
// for a while. Printed: the CPU time each process used in that window, in nanoseconds from the
// schedstat of each of its threads (/proc/<pid>/task/<tid>/schedstat) and as a share of one core,
// and the resident memory of each at the end (VmRSS, with the peak VmHWM). The anchors, in the
// same window:
//   - a bare Qt window whose timer ticks every 10 ms and does nothing (this program again, with
//     --tick-floor), for Tarn_Relays and Rigbus: the least the panel could cost when its lamps
//     woke it for each 10 ms flash;
//   - hamlib's own rigctl asking the same rigctld the same questions as often (the quick ones
//     every 100 ms, the rest once a second), for rigbus-hamlib.
//
//   build/bench/panel_idle [seconds]   (default 30)
#include "BenchPanel.h"
#include "ProcStats.h"
#include "RigChain.h"
#include "Rigbus.h"

#include <QApplication>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTest>
#include <QTextStream>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <sched.h>
#include <tuple>

namespace {

QTextStream out(stdout);

int fail(const QString &text)
{
    out << "panel_idle: " << text << Qt::endl;
    return 1;
}

// What rigbus-hamlib asks rigctld in one cycle: the quick questions every time, the rest about
// once a second (RigSync).
QByteArray pollCycle(bool full)
{
    QByteArray lines = "v\nt\nl STRENGTH\n\\get_vfo_info VFOA\n";
    if (full)
        lines += "e\nj\nz\nu RIT\nu XIT\nr\no\nu TUNER\nu LOCK\n";
    return lines;
}

// Keeps every thread of `pid` on `cpu`. A process that sleeps nearly all the time pays mostly for
// waking up, and that cost differs from core to core (what else ran there, how deeply it slept): a
// program and its anchor on the same core meet the same, and their ratio stops wandering with the
// scheduler's choices.
bool pinToCpu(qint64 pid, int cpu)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    const QStringList threads =
        QDir(QStringLiteral("/proc/%1/task").arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &tid : threads) {
        if (::sched_setaffinity(pid_t(tid.toInt()), sizeof set, &set) != 0)
            return false;
    }
    return !threads.isEmpty();
}

} // namespace

// A window that ticks every 10 ms and paints nothing.
int tickFloor(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    window.resize(265, 200);
    window.show();
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [] {});
    tick.start(10);
    return app.exec();
}

int main(int argc, char *argv[])
{
    if (argc > 1 && qstrcmp(argv[1], "--tick-floor") == 0)
        return tickFloor(argc, argv);
    QCoreApplication app(argc, argv);
    const int seconds = std::max(1, argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 30);

    BenchPanel panel;
    if (const QString error = panel.start(5); !error.isEmpty())
        return fail(error);
    const qint64 panelPid = panel.processId();
    const qint64 rigbusPid = Rigbus::bus().interface()->servicePid(Rigbus::serviceName()).value();
    if (rigbusPid <= 0)
        return fail(QStringLiteral("Rigbus is not running"));

    RigChain chain(panel.bus().processEnvironment());
    if (!chain.startRigctld() || !chain.startBridge(100))
        return fail(chain.error());

    QProcess floorProgram;
    floorProgram.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    floorProgram.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--tick-floor")});
    if (!floorProgram.waitForStarted())
        return fail(QStringLiteral("the bare ticking window did not start"));

    // rigctl reads its commands from standard input ("-"); what it prints goes nowhere.
    QProcess rigctl;
    rigctl.setStandardOutputFile(QProcess::nullDevice());
    rigctl.setStandardErrorFile(QProcess::nullDevice());
    rigctl.start(QStringLiteral("rigctl"),
                 {QStringLiteral("-m"), QStringLiteral("2"), QStringLiteral("-r"),
                  QStringLiteral("127.0.0.1:%1").arg(chain.rigctldPort()), QStringLiteral("-")});
    if (!rigctl.waitForStarted())
        return fail(QStringLiteral("rigctl did not start"));
    int cycle = 0;
    QTimer poller;
    QObject::connect(&poller, &QTimer::timeout, &rigctl, [&] { rigctl.write(pollCycle(cycle++ % 10 == 0)); });
    poller.start(100);

    // Settle first: start-up is over, the rig is in the record, the panel follows it.
    const RigbusHold rig = holdRigbus();
    if (!rig || !QTest::qWaitFor([&] { return rig.man->CAT().valueOr(0) == 1; }, 15000))
        return fail(QStringLiteral("the rig never showed up in Rigbus"));
    QTest::qWait(2000);
    // The band code the panel sent once the rig's band was in: a few bytes, read and dropped.
    panel.pty().readAvailable();

    struct Watched
    {
        const char *name;
        qint64 pid;
        qint64 start = 0;
        qint64 used = 0;
    };
    Watched watched[] = {{"Tarn_Relays", panelPid},
                         {"Rigbus", rigbusPid},
                         {"bare window", floorProgram.processId()},
                         {"rigbus-hamlib", chain.bridgePid()},
                         {"rigctl", rigctl.processId()}};
    // Each program beside its anchor on one core: the panel, Rigbus and the bare window on the last,
    // rigbus-hamlib and rigctl on the one before (the same one on a single-core machine).
    const int last = std::max(1, QThread::idealThreadCount()) - 1;
    for (const auto &[pid, cpu] :
         {std::pair{panelPid, last}, std::pair{rigbusPid, last}, std::pair{floorProgram.processId(), last},
          std::pair{chain.bridgePid(), std::max(0, last - 1)},
          std::pair{rigctl.processId(), std::max(0, last - 1)}}) {
        if (!pinToCpu(pid, cpu))
            return fail(QStringLiteral("cannot keep process %1 on CPU %2").arg(pid).arg(cpu));
    }
    QTest::qWait(500); // moved: let each settle on its core
    for (Watched &w : watched) {
        w.start = ProcStats::cpuNanoseconds(w.pid);
        if (w.start < 0)
            return fail(QStringLiteral("cannot read the CPU time of %1").arg(QLatin1String(w.name)));
    }
    QElapsedTimer clock;
    clock.start();
    // Not QTest::qWait: its naps would make this process's own timer late, nothing else.
    QEventLoop window;
    QTimer::singleShot(seconds * 1000, Qt::PreciseTimer, &window, &QEventLoop::quit);
    window.exec();
    const double elapsed = double(clock.nsecsElapsed()) / 1e9;
    for (Watched &w : watched)
        w.used = ProcStats::cpuNanoseconds(w.pid) - w.start;
    const auto [panelUsed, rigbusUsed, floorUsed, bridgeUsed, rigctlUsed] =
        std::tuple{watched[0].used, watched[1].used, watched[2].used, watched[3].used, watched[4].used};
    poller.stop();
    rigctl.closeWriteChannel();
    if (!rigctl.waitForFinished(5000))
        rigctl.kill();
    floorProgram.kill();
    floorProgram.waitForFinished();

    const auto share = [&](qint64 ns) { return 100.0 * double(ns) / 1e9 / elapsed; };
    const auto mib = [](qint64 kib) { return double(kib) / 1024.0; };
    const auto ratio = [](qint64 a, qint64 b) { return b > 0 ? double(a) / double(b) : 0.0; };
    const auto line = [&](const QString &what, qint64 ns, qint64 pid) {
        QString text = QStringLiteral("  %1  CPU %2 % of a core (%3 ms)")
                           .arg(what)
                           .arg(share(ns), 0, 'f', 3)
                           .arg(double(ns) / 1e6, 0, 'f', 1);
        if (pid > 0)
            text += QStringLiteral("   resident %1 MiB (peak %2 MiB)")
                        .arg(mib(ProcStats::statusKiB(pid, "VmRSS")), 0, 'f', 1)
                        .arg(mib(ProcStats::statusKiB(pid, "VmHWM")), 0, 'f', 1);
        out << text << '\n';
    };

    out << QStringLiteral("Idle for %1 s, port open, following Rigbus, the rig polled every 100 ms:\n")
               .arg(elapsed, 0, 'f', 1);
    line(QStringLiteral("Tarn_Relays"), panelUsed, panelPid);
    line(QStringLiteral("Rigbus"), rigbusUsed, rigbusPid);
    line(QStringLiteral("Bare window ticking every 10 ms"), floorUsed, 0);
    out << QStringLiteral("  Tarn_Relays / bare window  x%1\n").arg(ratio(panelUsed, floorUsed), 0, 'f', 2);
    out << QStringLiteral("  Rigbus / bare window  x%1\n").arg(ratio(rigbusUsed, floorUsed), 0, 'f', 2);
    line(QStringLiteral("rigbus-hamlib polling rigctld -m 1 every 100 ms"), bridgeUsed, chain.bridgePid());
    line(QStringLiteral("rigctl asking the same rigctld as often"), rigctlUsed, 0);
    out << QStringLiteral("  rigbus-hamlib / rigctl  x%1\n").arg(ratio(bridgeUsed, rigctlUsed), 0, 'f', 2);
    out.flush();
    return 0;
}
