// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "PrivateBus.h"
#include "Pty.h"
#include "RbMan.h"
#include "RelayCodes.h"
#include "RigbusHold.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <memory>

// The real Tarn_Relays as a user runs it, for the benchmarks: offscreen in a process of its own,
// its port open on a pseudo-terminal and bound to this build's Rigbus on a private bus, which this
// process uses as its session bus too.
class BenchPanel
{
public:
    ~BenchPanel()
    {
        if (m_panel.state() != QProcess::NotRunning) {
            m_panel.terminate();
            m_panel.waitForFinished(10000);
        }
    }

    // Starts the panel with `storedBand` lit and waits until it is bound and its port open: the
    // band's code on the line (start-up binds to Rigbus before it opens the port). Empty when all
    // went well, otherwise what went wrong.
    QString start(int storedBand)
    {
        return launch(QStringLiteral("[StartUp]\nBandStatus%1=True\n").arg(storedBand),
                      RelayCodes::codeBytes(storedBand));
    }

    // Starts the panel with more of the settings file (`sections`, after [Ports]) and waits for
    // `firstBytes` on the line: what start-up sends. Empty when all went well.
    QString launch(const QString &sections, const QByteArray &firstBytes)
    {
        if (!m_bus.start())
            return m_bus.errorString();
        m_bus.useAsSessionBus();
        if (!m_pty.isValid() || !m_config.isValid() ||
            !QDir(m_config.path()).mkpath(QStringLiteral("Tarn-Relays")))
            return QStringLiteral("no pseudo-terminal or settings folder");
        QFile ini(m_config.filePath(QStringLiteral("Tarn-Relays/Tarn-Relays.ini")));
        if (!ini.open(QIODevice::WriteOnly))
            return ini.errorString();
        ini.write(QStringLiteral("[Ports]\nCOM1=%1\n%2").arg(m_pty.slavePath(), sections).toUtf8());
        ini.close();

        QProcessEnvironment env = m_bus.processEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_config.path());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        m_panel.setProcessEnvironment(env);
        m_panel.setProcessChannelMode(QProcess::ForwardedChannels);
        // TARN_BENCH_PANEL: another build of the panel, to compare with this one.
        m_panel.start(qEnvironmentVariable("TARN_BENCH_PANEL", QStringLiteral(TARN_RELAYS)), {});
        if (!m_panel.waitForStarted() || m_pty.readExactly(int(firstBytes.size()), 20000) != firstBytes)
            return QStringLiteral("the panel did not start");
        return {};
    }

    // This process becomes the rig program: a connector of its own on the panel's Rigbus and the
    // shared record, held until the end. Empty when all went well, otherwise what went wrong.
    QString takeRig()
    {
        m_rig = holdRigbus();
        return m_rig ? QString() : m_rig.error.message();
    }

    Pty &pty() { return m_pty; }
    // The panel's private bus, for other programs of the station to join.
    const PrivateBus &bus() const { return m_bus; }
    // After takeRig().
    RbMan &rig() { return *m_rig.man; }
    qint64 processId() const { return m_panel.processId(); }

private:
    PrivateBus m_bus;
    Pty m_pty;
    QTemporaryDir m_config;
    QProcess m_panel;
    // Released before the bus goes.
    RigbusHold m_rig;
};
