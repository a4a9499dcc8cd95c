// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

// hamlib's own dummy rig behind a real rigctld on a free loopback port, and hamlib's own rigctl
// (NET rigctl, model 2) to look at it and turn its knobs from outside.
class RigctldProcess
{
public:
    RigctldProcess();
    ~RigctldProcess();

    // Starts rigctld on a free port (or on the port it had before, for a restart) and waits until
    // it accepts connections. False with a message in error() when it cannot.
    bool start();
    // Options added to rigctld's command line from the next start() on, e.g. {"-o"}.
    void setExtraArgs(const QStringList &args) { m_extraArgs = args; }
    void kill();
    // Stops (SIGSTOP) the daemon: connections stay open but nothing is answered.
    void freeze();
    bool isRunning() const;
    quint16 port() const { return m_port; }
    QString error() const { return m_error; }

    // Runs `rigctl -m 2 -r 127.0.0.1:<port> args...` and returns its standard output lines.
    QStringList rigctl(const QStringList &args) const;

private:
    bool startOn(quint16 port);

    QProcess m_process;
    QStringList m_extraArgs;
    quint16 m_port = 0;
    QString m_error;
};
