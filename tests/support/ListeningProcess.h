// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QProcess>
#include <QTcpSocket>
#include <QTest>

namespace ListeningProcess {

enum class Wait { Listening, Ended, NotListening };

// Waits until a started server accepts connections on a loopback port, or ends, or 10 s pass.
inline Wait untilListening(const QProcess &process, quint16 port)
{
    const QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        if (process.state() != QProcess::Running)
            return Wait::Ended;
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, port);
        if (probe.waitForConnected(200)) {
            probe.disconnectFromHost();
            return Wait::Listening;
        }
        QTest::qWait(20);
    }
    return Wait::NotListening;
}

// Empty once the server listens; otherwise why it does not, with a server that still runs killed.
inline QString whyNotListening(QProcess &process, quint16 port, const QString &name)
{
    switch (untilListening(process, port)) {
    case Wait::Listening:
        return {};
    case Wait::Ended:
        return QStringLiteral("%1 ended at once on port %2").arg(name).arg(port);
    case Wait::NotListening:
        break;
    }
    process.kill();
    process.waitForFinished(5000);
    return QStringLiteral("%1 does not accept connections on port %2").arg(name).arg(port);
}

} // namespace ListeningProcess
