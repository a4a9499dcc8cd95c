// SPDX-License-Identifier: GPL-3.0-or-later
#include "RigctldProcess.h"

#include "ChildGuard.h"
#include "ListeningProcess.h"
#include "StopProcess.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <signal.h>

namespace {

// Runs rigctld as a child process on a loopback port and questions it through short-lived rigctl
// children. A throwaway listener bound to port 0 finds a free port, and the launch counts as done
// once rigctld listens there. The port is remembered only after a successful start and then kept,
// so a later start comes back at the same address. A running daemon has to be killed before it is
// started again, and rigctl queries need that remembered port.
quint16 freeLoopbackPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    // The probe closes on return, which frees the port for rigctld to bind; 0 means no port was
    // found.
    return probe.serverPort();
}

} // namespace

RigctldProcess::RigctldProcess()
{
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.setStandardOutputFile(QProcess::nullDevice());
    ChildGuard::guard(m_process);
}

RigctldProcess::~RigctldProcess()
{
    kill();
}

bool RigctldProcess::start()
{
    // A restart tries no other port, so clients that hold the old address can reconnect.
    if (m_port != 0)
        return startOn(m_port);
    // The port may be taken between probing and binding; try a few.
    for (int attempt = 0; attempt < 5; ++attempt) {
        const quint16 port = freeLoopbackPort();
        if (port != 0 && startOn(port)) {
            m_port = port;
            return true;
        }
    }
    return false;
}

bool RigctldProcess::startOn(quint16 port)
{
    // -P RIG: the dummy keys by CAT, so PTT can be set and read like on most real rigs.
    const QStringList args{QStringLiteral("-m"),        QStringLiteral("1"),  QStringLiteral("-T"),
                           QStringLiteral("127.0.0.1"), QStringLiteral("-t"), QString::number(port),
                           QStringLiteral("-P"),        QStringLiteral("RIG")};
    m_process.start(QStringLiteral("rigctld"), args + m_extraArgs);
    if (!m_process.waitForStarted(5000)) {
        m_error = QStringLiteral("rigctld does not start: %1").arg(m_process.errorString());
        return false;
    }
    // An empty reason means rigctld is listening; it also clears the message of an earlier failed
    // attempt.
    m_error = ListeningProcess::whyNotListening(m_process, port, QStringLiteral("rigctld"));
    return m_error.isEmpty();
}

void RigctldProcess::kill()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    // SIGKILL also ends a daemon that freeze() has stopped, where SIGTERM would stay pending until
    // it was continued.
    m_process.kill();
    m_process.waitForFinished(5000);
}

void RigctldProcess::freeze()
{
    if (m_process.state() == QProcess::Running)
        StopProcess::stop(pid_t(m_process.processId()));
}

bool RigctldProcess::isRunning() const
{
    return m_process.state() == QProcess::Running;
}

QStringList RigctldProcess::rigctl(const QStringList &args) const
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    ChildGuard::guard(process);
    process.start(QStringLiteral("rigctl"),
                  QStringList{QStringLiteral("-m"), QStringLiteral("2"), QStringLiteral("-r"),
                              QStringLiteral("127.0.0.1:%1").arg(m_port)} +
                      args);
    if (!process.waitForFinished(15000)) {
        // Named, so that a check that waited on it says why it ran out of time.
        qWarning().noquote() << "rigctl" << args.join(QLatin1Char(' '))
                             << "gave no answer within 15 s from rigctld on port" << m_port << "; killed";
        process.kill();
        process.waitForFinished();
        return {};
    }
    // Skipping empty parts drops the piece after the final newline, so "14074000\n" gives one
    // line.
    return QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}
