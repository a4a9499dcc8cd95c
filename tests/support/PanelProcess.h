// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ChildGuard.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstdio>

// Tarn_Relays as a program, offscreen, with a settings folder of its own whose COM1 is `device`,
// on the bus of the environment it is given. What it says on stderr is kept and echoed.
class PanelProcess
{
public:
    explicit PanelProcess(const QString &program) : m_program(program)
    {
        ChildGuard::guard(m_process);
        QObject::connect(&m_process, &QProcess::readyReadStandardError, [this] {
            const QString text = QString::fromUtf8(m_process.readAllStandardError());
            m_errors += text;
            for (const QString &line : text.split(u'\n', Qt::SkipEmptyParts))
                fprintf(stderr, "[panel] %s\n", qPrintable(line));
        });
    }
    ~PanelProcess() { stop(); }

    bool start(const QProcessEnvironment &busEnvironment, const QString &device,
               const QString &startUp = QString())
    {
        if (!QDir(m_config.path()).mkpath(QStringLiteral("Tarn-Relays")))
            return false;
        QFile ini(iniPath());
        if (!ini.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        ini.write(QStringLiteral("[Ports]\nCOM1=%1\n[StartUp]\n%2").arg(device, startUp).toUtf8());
        ini.close();
        return restart(busEnvironment);
    }

    // Starts the program again on the settings folder as the last run left it.
    bool restart(const QProcessEnvironment &busEnvironment)
    {
        QProcessEnvironment env = busEnvironment;
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_config.path());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.start(m_program, {});
        return m_process.waitForStarted(5000);
    }

    // SIGTERM, as a desktop session ends it; true when it then ended normally with status 0.
    bool stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return false;
        ::kill(pid_t(m_process.processId()), SIGTERM);
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
            return false;
        }
        return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
    }

    // SIGKILL: the panel gets no chance to save or to open a relay.
    void kill()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }

    bool isRunning() const { return m_process.state() == QProcess::Running; }
    QString errors() const { return m_errors; }
    QString iniPath() const { return m_config.filePath(QStringLiteral("Tarn-Relays/Tarn-Relays.ini")); }

    // key=value lines of [StartUp] as the file has them now.
    QMap<QString, QString> startUp() const
    {
        QMap<QString, QString> values;
        QFile file(iniPath());
        if (!file.open(QIODevice::ReadOnly))
            return values;
        bool inStartUp = false;
        for (const QString &line : QString::fromUtf8(file.readAll()).split(u'\n')) {
            if (line.startsWith(u'[')) {
                inStartUp = line == QLatin1String("[StartUp]");
                continue;
            }
            const qsizetype eq = line.indexOf(u'=');
            if (inStartUp && eq > 0)
                values.insert(line.left(eq), line.mid(eq + 1));
        }
        return values;
    }

    // The panel's property `name` on `bus`, invalid while it cannot be read.
    static QVariant property(const QDBusConnection &bus, const QString &name)
    {
        QDBusMessage get = QDBusMessage::createMethodCall(
            QStringLiteral("org.tarn.Relays"), QStringLiteral("/Panel"),
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        get << QStringLiteral("org.tarn.Relays.Panel") << name;
        const QDBusMessage reply = bus.call(get, QDBus::Block, 5000);
        if (reply.type() != QDBusMessage::ReplyMessage)
            return {};
        return reply.arguments().value(0).value<QDBusVariant>().variant();
    }

    // Until the panel is on `bus` with its port open.
    static bool waitReady(const QDBusConnection &bus, int timeoutMs = 20000)
    {
        return QTest::qWaitFor([&] { return property(bus, QStringLiteral("PortOpen")).toBool(); }, timeoutMs);
    }

private:
    QString m_program;
    QTemporaryDir m_config;
    QProcess m_process;
    QString m_errors;
};
