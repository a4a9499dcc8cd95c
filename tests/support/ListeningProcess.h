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

} // namespace ListeningProcess
