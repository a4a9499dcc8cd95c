// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ProcStats.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QThread>
#include <signal.h>
#include <sys/types.h>

namespace StopProcess {

// Whether every thread of `pid` is stopped ("T" in /proc/<pid>/task/<tid>/stat).
inline bool allThreadsStopped(pid_t pid)
{
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    const QStringList tids = QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    if (tids.isEmpty())
        return false;
    for (const QString &tid : tids) {
        const QList<QByteArray> fields =
            ProcStats::statFields(tasks + QLatin1Char('/') + tid + QStringLiteral("/stat"));
        if (fields.isEmpty() || fields.constFirst() != "T")
            return false;
    }
    return true;
}

// SIGSTOP, then waits until the process has really stopped: kill() returns before a thread
// running on another core has taken the signal, and a fast answer can still slip out meanwhile.
inline bool stop(pid_t pid, int timeoutMs = 5000)
{
    if (pid <= 0 || ::kill(pid, SIGSTOP) != 0)
        return false;
    const QDeadlineTimer deadline(timeoutMs);
    while (!allThreadsStopped(pid)) {
        if (deadline.hasExpired())
            return false;
        QThread::usleep(200);
    }
    return true;
}

// A process stopped for as long as this lives, whatever way the test ends. It is woken even when
// stop() gave up waiting: the SIGSTOP may have been sent.
class Stopped
{
public:
    explicit Stopped(qint64 pid) : m_pid(pid_t(pid)) { m_ok = stop(m_pid); }
    ~Stopped()
    {
        if (m_pid > 0)
            ::kill(m_pid, SIGCONT);
    }
    Stopped(const Stopped &) = delete;
    Stopped &operator=(const Stopped &) = delete;
    bool ok() const { return m_ok; }

private:
    pid_t m_pid;
    bool m_ok = false;
};

} // namespace StopProcess
