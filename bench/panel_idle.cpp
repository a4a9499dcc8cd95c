// SPDX-License-Identifier: GPL-3.0-or-later
// What the two programs cost while nothing happens: the real Tarn_Relays (offscreen, in a process of
// its own, its port open on a pseudo-terminal, bound to the Rigbus of this build on a private bus)
// is left alone for a while. Printed: the CPU time each process used in that window, as a share of
// one core (from utime + stime in /proc/<pid>/stat), and the resident memory of each at the end
// (VmRSS, with the peak VmHWM, from /proc/<pid>/status). Beside them, in the same window, the
// anchor: a bare Qt window whose timer ticks every 10 ms and does nothing (this program again, with
// --tick-floor), the least the panel could cost when its lamps woke it for each 10 ms flash. Now
// that they flash by a clock and wake it only to paint, the panel should cost no more (1.0x or less).
//
//   build/bench/panel_idle [seconds]   (default 10)
#include "BenchPanel.h"
#include "ProcStats.h"
#include "Rigbus.h"

#include <QApplication>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QProcess>
#include <QTest>
#include <QTextStream>
#include <QTimer>
#include <QWidget>

#include <unistd.h>

namespace {

QTextStream out(stdout);

int fail(const QString &text)
{
    out << "panel_idle: " << text << Qt::endl;
    return 1;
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
    const int seconds = std::max(1, argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 10);

    BenchPanel panel;
    if (const QString error = panel.start(5); !error.isEmpty())
        return fail(error);
    const qint64 panelPid = panel.processId();
    const qint64 rigbusPid = Rigbus::bus().interface()->servicePid(Rigbus::serviceName()).value();
    if (rigbusPid <= 0)
        return fail(QStringLiteral("Rigbus is not running"));

    QProcess floorProgram;
    floorProgram.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    floorProgram.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--tick-floor")});
    if (!floorProgram.waitForStarted())
        return fail(QStringLiteral("the bare ticking window did not start"));
    const qint64 floorPid = floorProgram.processId();

    // Settle first: start-up is over, the follower ticks as it will from now on.
    QTest::qWait(1000);
    const qint64 panelStart = ProcStats::cpuTicks(panelPid), rigbusStart = ProcStats::cpuTicks(rigbusPid),
                 floorStart = ProcStats::cpuTicks(floorPid);
    QElapsedTimer clock;
    clock.start();
    QTest::qWait(seconds * 1000);
    const double elapsed = double(clock.nsecsElapsed()) / 1e9;
    const qint64 panelTicks = ProcStats::cpuTicks(panelPid) - panelStart,
                 rigbusTicks = ProcStats::cpuTicks(rigbusPid) - rigbusStart,
                 floorTicks = ProcStats::cpuTicks(floorPid) - floorStart;
    floorProgram.kill();
    floorProgram.waitForFinished();
    const double tick = double(::sysconf(_SC_CLK_TCK));
    const auto share = [&](qint64 ticks) { return 100.0 * double(ticks) / tick / elapsed; };
    const auto mib = [](qint64 kib) { return double(kib) / 1024.0; };

    out << QStringLiteral("Idle for %1 s, port open, following Rigbus:\n").arg(elapsed, 0, 'f', 1);
    out << QStringLiteral("  Tarn_Relays  CPU %1 % of a core (%2 ticks)   resident %3 MiB (peak %4 MiB)\n")
               .arg(share(panelTicks), 0, 'f', 2)
               .arg(panelTicks)
               .arg(mib(ProcStats::statusKiB(panelPid, "VmRSS")), 0, 'f', 1)
               .arg(mib(ProcStats::statusKiB(panelPid, "VmHWM")), 0, 'f', 1);
    out << QStringLiteral("  Rigbus       CPU %1 % of a core (%2 ticks)   resident %3 MiB (peak %4 MiB)\n")
               .arg(share(rigbusTicks), 0, 'f', 2)
               .arg(rigbusTicks)
               .arg(mib(ProcStats::statusKiB(rigbusPid, "VmRSS")), 0, 'f', 1)
               .arg(mib(ProcStats::statusKiB(rigbusPid, "VmHWM")), 0, 'f', 1);
    out << QStringLiteral("  Bare window ticking every 10 ms  CPU %1 % of a core (%2 ticks)\n")
               .arg(share(floorTicks), 0, 'f', 2)
               .arg(floorTicks);
    out << QStringLiteral("  Tarn_Relays / bare window  x%1\n")
               .arg(floorTicks > 0 ? double(panelTicks) / double(floorTicks) : 0.0, 0, 'f', 2);
    out.flush();
    return 0;
}
