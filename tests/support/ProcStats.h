// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QString>
#include <QtGlobal>
#include <algorithm>

// What /proc tells about another process: its CPU time and its memory.
namespace ProcStats {

// The fields of a process's or a thread's stat file after the command name, which may hold blanks
// and ends at the last ')': the state first (field 3), utime at 11 (field 14). Empty when unreadable.
inline QList<QByteArray> statFields(const QString &statPath)
{
    QFile stat(statPath);
    if (!stat.open(QIODevice::ReadOnly))
        return {};
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close < 0 ? QList<QByteArray>() : line.mid(close + 2).split(' ');
}

// utime + stime in clock ticks; -1 when it cannot be read.
inline qint64 cpuTicks(qint64 pid)
{
    const QList<QByteArray> fields = statFields(QStringLiteral("/proc/%1/stat").arg(pid));
    if (fields.size() < 13)
        return -1;
    return fields.at(11).toLongLong() + fields.at(12).toLongLong();
}

// The time the process's threads have spent on a CPU, in nanoseconds: the first field of each
// /proc/<pid>/task/<tid>/schedstat, summed (the process's own schedstat counts its first thread
// only). Finer than cpuTicks(), whose 10 ms ticks cannot tell an idle program from one that costs
// a fifth more. A thread that ended meanwhile takes its time with it. -1 when nothing can be read.
inline qint64 cpuNanoseconds(qint64 pid)
{
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    qint64 total = -1;
    for (const QString &task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile schedstat(tasks + QLatin1Char('/') + task + QStringLiteral("/schedstat"));
        if (!schedstat.open(QIODevice::ReadOnly))
            continue;
        bool ok = false;
        const qint64 onCpu = schedstat.readAll().split(' ').value(0).toLongLong(&ok);
        if (ok)
            total = std::max<qint64>(total, 0) + onCpu;
    }
    return total;
}

// A line of /proc/<pid>/status in KiB ("VmRSS", "VmHWM"); -1 when missing.
inline qint64 statusKiB(qint64 pid, const QByteArray &key)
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

} // namespace ProcStats
