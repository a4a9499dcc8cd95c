// SPDX-License-Identifier: GPL-3.0-or-later
#include "PrivateBus.h"

#include "ChildGuard.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QSaveFile>

namespace {
// The text goes between tags of the bus configuration, so an ampersand or angle bracket in the
// temporary path would break the XML if it went in raw.
QString xmlEscaped(const QString &text)
{
    return text.toHtmlEscaped();
}
} // namespace

// Creates the temporary folder but starts nothing. m_daemon is declared after m_dir, so at
// destruction the process object goes first and the folder is removed last.
PrivateBus::PrivateBus(const QString &serverExec)
    : m_dir(QDir::tempPath() + QStringLiteral("/tarnbus-XXXXXX")), m_serverExec(serverExec)
{
    // The servers the daemon activates are in its group, and go with it.
    ChildGuard::guard(m_daemon);
}

PrivateBus::~PrivateBus()
{
    // SIGTERM gets five seconds before SIGKILL follows. Both paths wait, so the daemon is reaped
    // before its folder, with socket and configuration, is deleted.
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(5000)) {
            m_daemon.kill();
            m_daemon.waitForFinished(5000);
        }
    }
}

QString PrivateBus::defaultServerExec()
{
    return QStringLiteral(TARN_BUILD_DIR "/rigbus/Rigbus");
}

QString PrivateBus::serviceDir() const
{
    return m_dir.filePath(QStringLiteral("services"));
}

// QSaveFile writes to a temporary file and renames it on commit, so the daemon finds either the
// old activation file or the complete new one. Before start() the folder does not exist and this
// returns false, but the Exec line is remembered and start() writes it.
bool PrivateBus::setServerExec(const QString &exec)
{
    m_serverExec = exec;
    QSaveFile service(serviceDir() + QStringLiteral("/org.rigbus.Rigbus.service"));
    if (!service.open(QIODevice::WriteOnly))
        return false;
    service.write(QStringLiteral("[D-BUS Service]\nName=org.rigbus.Rigbus\nExec=%1\n").arg(exec).toUtf8());
    return service.commit();
}

bool PrivateBus::start()
{
    // The order counts: the services folder has to exist before setServerExec() can create its
    // file there.
    if (!m_dir.isValid() || !QDir().mkpath(serviceDir()) || !setServerExec(m_serverExec)) {
        m_error = QStringLiteral("Cannot prepare %1").arg(m_dir.path());
        return false;
    }
    // A socket of our own, so the address is known before the daemon runs and can go into the
    // environment that activated servers inherit.
    m_address = QStringLiteral("unix:path=") + m_dir.filePath(QStringLiteral("bus"));
    const QString config = m_dir.filePath(QStringLiteral("session.conf"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)) {
        m_error = QStringLiteral("Cannot write %1").arg(config);
        return false;
    }
    file.write(
        QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                       " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                       "<busconfig>\n"
                       "  <type>session</type>\n"
                       "  <keep_umask/>\n"
                       "  <listen>%1</listen>\n"
                       "  <servicedir>%2</servicedir>\n"
                       // The limits of a desktop session bus, not the daemon's tight built-in ones.
                       "  <limit name=\"max_message_size\">1000000000</limit>\n"
                       "  <limit name=\"max_incoming_bytes\">1000000000</limit>\n"
                       "  <limit name=\"max_outgoing_bytes\">1000000000</limit>\n"
                       "  <limit name=\"max_match_rules_per_connection\">50000</limit>\n"
                       "  <limit name=\"max_replies_per_connection\">50000</limit>\n"
                       "  <limit name=\"max_connections_per_user\">100000</limit>\n"
                       "  <limit name=\"service_start_timeout\">120000</limit>\n"
                       "  <policy context=\"default\">\n"
                       "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                       "    <allow eavesdrop=\"true\"/>\n"
                       "    <allow own=\"*\"/>\n"
                       "  </policy>\n"
                       "</busconfig>\n")
            .arg(xmlEscaped(m_address), xmlEscaped(serviceDir()))
            .toUtf8());
    file.close();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
    m_daemon.setProcessEnvironment(env);
    m_daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // With --nofork the daemon stays our direct child, so daemonPid() and the destructor act on
    // the right process. Descriptor 1 is the pipe read below, while its stderr goes straight to
    // the test's own.
    m_daemon.start(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                    QStringLiteral("--print-address=1")});
    if (!m_daemon.waitForStarted(10000)) {
        m_error = QStringLiteral("Cannot start dbus-daemon: %1").arg(m_daemon.errorString());
        return false;
    }
    // The daemon prints its address once it listens: that line is the readiness signal.
    while (!m_daemon.canReadLine()) {
        // Loops because one read may bring only part of the line. Each wait gets its own ten
        // seconds, and it also fails when the daemon exits early, for example over a configuration
        // it rejects. A daemon still running then is left to the destructor.
        if (!m_daemon.waitForReadyRead(10000)) {
            m_error = QStringLiteral("dbus-daemon did not get ready");
            return false;
        }
    }
    // The printed address is dropped, since clients use m_address, which was fixed before the
    // start.
    m_daemon.readLine();
    return true;
}

QProcessEnvironment PrivateBus::processEnvironment() const
{
    // Useful only after start(), which sets m_address. The private address replaces a desktop
    // session's one in the copy; this process's own environment stays as it is.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
    return env;
}

void PrivateBus::useAsSessionBus() const
{
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_address.toUtf8());
}

std::unique_ptr<PrivateBus> PrivateBus::startAsSessionBus()
{
    auto bus = std::make_unique<PrivateBus>();
    // On failure the unique_ptr destroys the object, which ends a half-started daemon and removes
    // the folder. DBUS_SESSION_BUS_ADDRESS has not been touched by then.
    if (!bus->start()) {
        qWarning().noquote() << "private bus:" << bus->errorString();
        return nullptr;
    }
    bus->useAsSessionBus();
    return bus;
}
