// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "PrivateBus.h"
#include "Rigbus.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QProcess>
#include <QTest>

// What the reliability tests need of the server: starting it by hand on a private bus (so that its
// exit status, and under the sanitizers its leak report, can be seen), its process id as the bus
// knows it, and its state read without ever starting one.
namespace RigbusServer {

// The process that owns org.rigbus.Rigbus, from org.freedesktop.DBus.GetConnectionUnixProcessID;
// 0 when nobody owns it.
inline qint64 pid()
{
    const auto reply = Rigbus::bus().interface()->servicePid(Rigbus::serviceName());
    return reply.isValid() ? qint64(reply.value()) : 0;
}

inline QString owner()
{
    const auto reply = Rigbus::bus().interface()->serviceOwner(Rigbus::serviceName());
    return reply.isValid() ? reply.value() : QString();
}

// A call that never starts a server: with none running it fails with ServiceUnknown.
inline QDBusMessage call(const QString &path, const QString &interface, const QString &member,
                         const QVariantList &args = {}, int timeoutMs = 5000)
{
    QDBusMessage message = QDBusMessage::createMethodCall(Rigbus::serviceName(), path, interface, member);
    message.setArguments(args);
    message.setAutoStartService(false);
    return Rigbus::bus().call(message, QDBus::Block, timeoutMs);
}

// ConnectorCount of the running server; 0 when none runs.
inline int connectorCount()
{
    const QDBusMessage reply =
        call(Rigbus::classObjectPath(), QStringLiteral("org.freedesktop.DBus.Properties"),
             QStringLiteral("Get"), {Rigbus::classInterface(), QStringLiteral("ConnectorCount")});
    if (reply.type() != QDBusMessage::ReplyMessage)
        return 0;
    return reply.arguments().value(0).value<QDBusVariant>().variant().toInt();
}

// The rig-state objects alive in the running server, as /RbMan lists them; none when none runs.
inline QStringList objects()
{
    const QDBusMessage reply =
        call(QStringLiteral("/RbMan"), QStringLiteral("org.freedesktop.DBus.Introspectable"),
             QStringLiteral("Introspect"));
    QStringList nodes;
    if (reply.type() != QDBusMessage::ReplyMessage)
        return nodes;
    const QString xml = reply.arguments().value(0).toString();
    for (qsizetype at = xml.indexOf(QLatin1String("<node name=\"")); at >= 0;
         at = xml.indexOf(QLatin1String("<node name=\""), at + 1)) {
        const qsizetype start = at + 12;
        nodes << QStringLiteral("/RbMan/") + xml.mid(start, xml.indexOf(QLatin1Char('"'), start) - start);
    }
    return nodes;
}

// Starts the Rigbus of this build by hand on `bus` and waits until it owns its name.
inline bool start(QProcess &server, const PrivateBus &bus)
{
    server.setProcessEnvironment(bus.processEnvironment());
    server.setProcessChannelMode(QProcess::ForwardedChannels);
    server.start(PrivateBus::defaultServerExec(), QStringList());
    if (!server.waitForStarted(10000))
        return false;
    return QTest::qWaitFor([&] { return pid() == server.processId(); }, 20000);
}

// Waits for a server started by hand to end by itself (nothing held any more) and tells whether it
// ended normally: exit code 0, which under the sanitizers also means no error and no leak.
inline bool endsCleanly(QProcess &server, int timeoutMs = 30000)
{
    if (!QTest::qWaitFor([&] { return server.state() == QProcess::NotRunning; }, timeoutMs)) {
        qWarning() << "Rigbus did not end";
        return false;
    }
    if (server.exitStatus() != QProcess::NormalExit || server.exitCode() != 0) {
        qWarning() << "Rigbus ended with status" << server.exitStatus() << "code" << server.exitCode();
        return false;
    }
    return true;
}

} // namespace RigbusServer
