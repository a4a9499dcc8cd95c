// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>
#include <memory>

// A private dbus-daemon for one test executable, with on-demand activation of org.rigbus.Rigbus
// from the build tree. Start it in initTestCase(), before anything touches the session bus:
//
//     m_bus = PrivateBus::startAsSessionBus();
//     QVERIFY(m_bus);
//
// The daemon stops with this object; servers it activated end when they lose the bus.
class PrivateBus
{
public:
    // `serverExec` is the Exec line of the activation file: the Rigbus of this build by default,
    // or anything else (a wrapper, a program that fails to start) for tests that need it.
    explicit PrivateBus(const QString &serverExec = defaultServerExec());
    ~PrivateBus();

    PrivateBus(const PrivateBus &) = delete;
    PrivateBus &operator=(const PrivateBus &) = delete;

    static QString defaultServerExec();

    // A started bus that this process uses as its session bus; none, and a warning saying why,
    // when the daemon did not start.
    static std::unique_ptr<PrivateBus> startAsSessionBus();

    // Starts the daemon and waits for its readiness line.
    bool start();
    QString errorString() const { return m_error; }

    QString address() const { return m_address; }
    qint64 daemonPid() const { return m_daemon.processId(); }
    // The environment for child processes (clients, tools) that should use this bus.
    QProcessEnvironment processEnvironment() const;
    // Points DBUS_SESSION_BUS_ADDRESS of this process at the private bus, so that
    // QDBusConnection::sessionBus() and Rigbus::bus() use it. Only works before their first use.
    void useAsSessionBus() const;
    // Rewrites the activation file; the daemon reads it on the next activation.
    bool setServerExec(const QString &exec);
    QString serviceDir() const;
    QString directory() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    QString m_serverExec;
    QString m_address;
    QString m_error;
    QProcess m_daemon;
};
