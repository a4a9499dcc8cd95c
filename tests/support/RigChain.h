// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <memory>

class WireTap;

// The whole road from a hamlib program to the rig: hamlib's dummy rig behind a real rigctld on a
// free loopback port, rigbus-hamlib between it and Rigbus, and rigbus-rigctld in front of Rigbus
// on a port of its own choosing. `busEnvironment` points the two programs at a private bus.
class RigChain
{
public:
    explicit RigChain(const QProcessEnvironment &busEnvironment);
    ~RigChain();

    RigChain(const RigChain &) = delete;
    RigChain &operator=(const RigChain &) = delete;

    // rigctld -m 1 on a free port, or on the port it had before for a restart.
    bool startRigctld();
    void killRigctld();
    bool rigctldRunning() const { return m_rigctld.state() == QProcess::Running; }
    bool startBridge(int intervalMs = 50);
    // Ends rigbus-hamlib at once: nobody carries requests out, and nobody tells Rigbus so.
    void killBridge();
    // Puts a WireTap between rigbus-hamlib and rigctld, to see what reaches the rig; call it
    // after startRigctld() and before startBridge().
    bool tapRigctld();
    WireTap *rigctldTap() const { return m_tap.get(); }
    // Starts rigbus-rigctld with `options` (--vfo, --verbose) besides its free port, waits for
    // its "listening on" line and takes the port from it.
    bool startServer(const QStringList &options = {});
    void stopServer();
    QString error() const { return m_error; }

    quint16 rigctldPort() const { return m_rigctldPort; }
    quint16 serverPort() const { return m_serverPort; }
    qint64 serverPid() const { return m_server.processId(); }
    qint64 bridgePid() const { return m_bridge.processId(); }
    // Everything rigbus-rigctld printed so far.
    QString serverLog();

    struct Run
    {
        QStringList out; // standard output lines
        QString err;
        int exitCode = -1;
    };
    // hamlib's own client: `rigctl -m 2 -r 127.0.0.1:<port> args...`.
    static Run rigctl(quint16 port, const QStringList &args);

private:
    QProcessEnvironment m_env;
    QProcess m_rigctld;
    QProcess m_bridge;
    QProcess m_server;
    QString m_serverLog;
    quint16 m_rigctldPort = 0;
    quint16 m_serverPort = 0;
    QString m_error;
    std::unique_ptr<WireTap> m_tap;
};
