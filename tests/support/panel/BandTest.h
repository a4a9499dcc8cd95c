// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Shared by the band tests: a private bus with Rigbus activated from the
// build tree, the rig program as the `rigbus` command line in a process of
// its own (RIGBUS_CLI), a panel bound to Rigbus, a way to let ticks go by,
// and the set-up every case starts from.

#include "PanelTest.h"
#include "PrivateBus.h"
#include "Pty.h"
#include "RelayCodes.h"
#include "Rigbus.h"
#include "RigbusBandSource.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QXmlStreamReader>
#include <memory>
#include <optional>
#include <utility>

namespace BandTest {

using RelayCodes::codeBytes;

// The module's end of the pseudo-terminal, read while the event loop runs:
// the follower writes from Timer1 ticks, which a blocking read would stop.
class Module
{
public:
    explicit Module(Pty &pty) : m_pty(pty) {}

    // The next n bytes, or fewer if they did not all arrive in time.
    QByteArray take(int n, int timeoutMs = 5000)
    {
        (void)QTest::qWaitFor(
            [&] {
                m_buffer += m_pty.readAvailable();
                return m_buffer.size() >= n;
            },
            timeoutMs);
        const QByteArray out = m_buffer.left(n);
        m_buffer.remove(0, out.size());
        return out;
    }

    // Whatever has arrived and not been taken, without waiting.
    QByteArray rest()
    {
        m_buffer += m_pty.readAvailable();
        return std::exchange(m_buffer, QByteArray());
    }

private:
    Pty &m_pty;
    QByteArray m_buffer;
};

// Starts `bus` and makes it the one every Rigbus client of this process uses.
inline bool startBus(PrivateBus &bus, const QString &name = QStringLiteral("band-test"))
{
    if (!bus.start()) {
        qWarning().noquote() << bus.errorString();
        return false;
    }
    QDBusConnection connection = QDBusConnection::connectToBus(bus.address(), name);
    if (!connection.isConnected()) {
        qWarning().noquote() << connection.lastError().message();
        return false;
    }
    Rigbus::setBus(connection);
    return true;
}

// Ends what startBus() began: Rigbus clients of this process are on no bus any more.
inline void endBus(const QString &name = QStringLiteral("band-test"))
{
    Rigbus::setBus(QDBusConnection(QString()));
    QDBusConnection::disconnectFromBus(name);
}

// What each band test holds: the bus for the whole test, and for each case
// an empty settings folder, the module on a fresh pseudo-terminal and message
// boxes answered without a person.
struct Fixture
{
    std::unique_ptr<PrivateBus> bus;
    std::unique_ptr<Pty> pty;
    std::unique_ptr<Module> module;
    std::unique_ptr<PanelTest::MessageCatcher> boxes;

    // For initTestCase().
    bool startBus()
    {
        bus = std::make_unique<PrivateBus>();
        return BandTest::startBus(*bus);
    }
    // For cleanupTestCase().
    void stopBus()
    {
        endBus();
        bus.reset();
    }
    // For init().
    bool beginCase()
    {
        PanelTest::removeIni();
        pty = std::make_unique<Pty>();
        if (!pty->isValid()) {
            qWarning() << "no pseudo-terminal";
            return false;
        }
        module = std::make_unique<Module>(*pty);
        boxes = std::make_unique<PanelTest::MessageCatcher>();
        return true;
    }
    // For cleanup().
    void endCase()
    {
        boxes.reset();
        module.reset();
        pty.reset();
    }
};

// The rig program: one `rigbus` command in a process of its own on `bus`.
// Returns what it printed, or nothing when it failed.
inline std::optional<QString> rig(const PrivateBus &bus, const QStringList &arguments)
{
    QProcess cli;
    cli.setProcessEnvironment(bus.processEnvironment());
    cli.start(QStringLiteral(RIGBUS_CLI), arguments);
    if (!cli.waitForFinished(30000) || cli.exitStatus() != QProcess::NormalExit || cli.exitCode() != 0) {
        qWarning().noquote() << "rigbus" << arguments << "failed:" << cli.readAllStandardError();
        return std::nullopt;
    }
    return QString::fromUtf8(cli.readAllStandardOutput()).trimmed();
}

inline bool setBand(const PrivateBus &bus, int band)
{
    return rig(bus, {QStringLiteral("set"), QStringLiteral("Band"), QString::number(band)}).has_value();
}

// Lets `count` ticks of Timer1 go by: the time to wait when the point is
// that the follower had its chances and did nothing.
inline bool waitTicks(frmMonitor &monitor, int count = 3)
{
    QSignalSpy ticks(monitor.timer1(), &QTimer::timeout);
    return QTest::qWaitFor([&] { return ticks.count() >= count; }, 10000);
}

// The names of the lit band indicators.
inline QStringList lit(const frmMonitor &monitor)
{
    QStringList names;
    for (int i = 0; i < 9; ++i) {
        if (!monitor.bandIndicator(i)->isHidden())
            names << monitor.bandIndicator(i)->objectName();
    }
    return names;
}

// The unique name of the running Rigbus, empty when none runs.
inline QString serverOwner()
{
    return Rigbus::bus().interface()->serviceOwner(Rigbus::serviceName()).value();
}

inline uint serverPid()
{
    return Rigbus::bus().interface()->servicePid(Rigbus::serviceName()).value();
}

// The connectors alive in the running Rigbus, as its object tree lists them.
// Asking starts no Rigbus.
inline QStringList connectorNodes()
{
    QDBusMessage introspect = QDBusMessage::createMethodCall(
        Rigbus::serviceName(), Rigbus::classObjectPath(),
        QStringLiteral("org.freedesktop.DBus.Introspectable"), QStringLiteral("Introspect"));
    introspect.setAutoStartService(false);
    const QDBusMessage reply = Rigbus::bus().call(introspect);
    if (reply.type() != QDBusMessage::ReplyMessage)
        return {}; // no Rigbus running
    QXmlStreamReader xml(reply.arguments().value(0).toString());
    QStringList nodes;
    int depth = 0;
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        if (xml.name() != QLatin1String("node"))
            continue;
        if (token == QXmlStreamReader::StartElement) {
            if (depth == 1) // children of the class object: one per connector
                nodes << xml.attributes().value(QLatin1String("name")).toString();
            ++depth;
        } else if (token == QXmlStreamReader::EndElement) {
            --depth;
        }
    }
    return nodes;
}

// A panel bound to Rigbus with COM 1 on `device` and the given [StartUp]
// lines in its store, shown and started up.
inline std::unique_ptr<frmMonitor> startPanel(const QString &device, const QString &startUp = QString(),
                                              const QDBusConnection &bus = Rigbus::bus())
{
    PanelTest::writeIni(PanelTest::portsSection({{1, device}}) + QStringLiteral("[StartUp]\n") + startUp);
    auto monitor = std::make_unique<frmMonitor>();
    monitor->setBandSource(std::make_unique<RigbusBandSource>(bus));
    if (!PanelTest::showAndStart(*monitor))
        qWarning() << "start-up did not finish";
    return monitor;
}

} // namespace BandTest
