// SPDX-License-Identifier: GPL-3.0-or-later
// What the two programs cost while nothing happens: the real Tarn_Relays (offscreen, in a process of
// its own, its port open on a pseudo-terminal, bound to the Rigbus of this build on a private bus)
// is left alone for a while. Printed: the CPU time each process used in that window, as a share of
// one core (from utime + stime in /proc/<pid>/stat), and the resident memory of each at the end
// (VmRSS, with the peak VmHWM, from /proc/<pid>/status).
//
//   build/bench/panel_idle [seconds]   (default 10)
#include "PrivateBus.h"
#include "Pty.h"
#include "Rigbus.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>

#include <unistd.h>

namespace {

QTextStream out(stdout);

int fail(const QString &text)
{
    out << "panel_idle: " << text << Qt::endl;
    return 1;
}

// utime + stime of a process, in clock ticks; -1 when it cannot be read.
qint64 cpuTicks(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = stat.readAll();
    // Fields after the command name, which may hold blanks and ends at the last ')': state is
    // field 3, utime 14 and stime 15.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    return fields.at(11).toLongLong() + fields.at(12).toLongLong();
}

// A line of /proc/<pid>/status in KiB ("VmRSS", "VmHWM"); -1 when missing.
qint64 statusKiB(qint64 pid, const QByteArray &key)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(key + ':'))
            return line.mid(key.size() + 1).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int seconds = std::max(1, argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 10);

    PrivateBus bus;
    if (!bus.start())
        return fail(bus.errorString());
    bus.useAsSessionBus();
    Pty pty;
    QTemporaryDir config;
    if (!pty.isValid() || !config.isValid() || !QDir(config.path()).mkpath(QStringLiteral("Tarn-Relays")))
        return fail(QStringLiteral("no pseudo-terminal or settings folder"));
    {
        QFile ini(config.filePath(QStringLiteral("Tarn-Relays/Tarn-Relays.ini")));
        if (!ini.open(QIODevice::WriteOnly))
            return fail(ini.errorString());
        ini.write(
            QStringLiteral("[Ports]\nCOM1=%1\n[StartUp]\nBandStatus5=True\n").arg(pty.slavePath()).toUtf8());
    }

    QProcess panel;
    QProcessEnvironment env = bus.processEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    panel.setProcessEnvironment(env);
    panel.setProcessChannelMode(QProcess::ForwardedChannels);
    panel.start(QStringLiteral(TARN_RELAYS), {});
    // The stored band's code on the line: bound to Rigbus, port open, started up.
    if (!panel.waitForStarted() || pty.readExactly(4, 20000).size() != 4)
        return fail(QStringLiteral("the panel did not start"));
    const qint64 panelPid = panel.processId();
    const qint64 rigbusPid = Rigbus::bus().interface()->servicePid(Rigbus::serviceName()).value();
    if (rigbusPid <= 0)
        return fail(QStringLiteral("Rigbus is not running"));

    // Settle first: start-up is over, the follower ticks as it will from now on.
    QTest::qWait(1000);
    const qint64 panelStart = cpuTicks(panelPid), rigbusStart = cpuTicks(rigbusPid);
    QElapsedTimer clock;
    clock.start();
    QTest::qWait(seconds * 1000);
    const double elapsed = double(clock.nsecsElapsed()) / 1e9;
    const qint64 panelTicks = cpuTicks(panelPid) - panelStart,
                 rigbusTicks = cpuTicks(rigbusPid) - rigbusStart;
    const double tick = double(::sysconf(_SC_CLK_TCK));
    const auto share = [&](qint64 ticks) { return 100.0 * double(ticks) / tick / elapsed; };
    const auto mib = [](qint64 kib) { return double(kib) / 1024.0; };

    out << QStringLiteral("Idle for %1 s, port open, following Rigbus:\n").arg(elapsed, 0, 'f', 1);
    out << QStringLiteral("  Tarn_Relays  CPU %1 % of a core (%2 ticks)   resident %3 MiB (peak %4 MiB)\n")
               .arg(share(panelTicks), 0, 'f', 2)
               .arg(panelTicks)
               .arg(mib(statusKiB(panelPid, "VmRSS")), 0, 'f', 1)
               .arg(mib(statusKiB(panelPid, "VmHWM")), 0, 'f', 1);
    out << QStringLiteral("  Rigbus       CPU %1 % of a core (%2 ticks)   resident %3 MiB (peak %4 MiB)\n")
               .arg(share(rigbusTicks), 0, 'f', 2)
               .arg(rigbusTicks)
               .arg(mib(statusKiB(rigbusPid, "VmRSS")), 0, 'f', 1)
               .arg(mib(statusKiB(rigbusPid, "VmHWM")), 0, 'f', 1);
    out.flush();
    panel.terminate();
    panel.waitForFinished(10000);
    return 0;
}
