// SPDX-License-Identifier: GPL-3.0-or-later
// What the README shows a new user: Tarn_Relays as a program, Rigbus started
// by D-Bus for it, relay-module-sim as the module and `rigbus set Band 5` as
// the rig. The simulator ends up with relays 13 and 15 on.
#include "BandTest.h"
#include "RelaySimOutput.h"

#include <QTemporaryDir>

#include <csignal>

using namespace BandTest;
using namespace RelaySimOutput;

class TestBandProgram : public QObject
{
    Q_OBJECT

private slots:
    void panelFollowsTheRigOnTheSimulator()
    {
        PrivateBus bus;
        QVERIFY(startBus(bus));
        QTemporaryDir dir;
        const QString link = dir.filePath(QStringLiteral("relay-module"));
        QProcess sim;
        sim.start(QStringLiteral(RELAY_MODULE_SIM),
                  {QStringLiteral("--json"), QStringLiteral("--link"), link});
        QVERIFY(sim.waitForStarted());
        QCOMPARE(nextJson(sim).value(QStringLiteral("link")).toString(), link);

        // A first start: only the port mapping exists, no band is stored.
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("config/Tarn-Relays")));
        const QString ini = dir.filePath(QStringLiteral("config/Tarn-Relays/Tarn-Relays.ini"));
        {
            QFile file(ini);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QStringLiteral("[Ports]\nCOM1=%1\n").arg(link).toUtf8());
        }
        QProcess panel;
        QProcessEnvironment env = bus.processEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        panel.setProcessEnvironment(env);
        panel.setProcessChannelMode(QProcess::ForwardedChannels);
        panel.start(QStringLiteral(TARN_RELAYS), {});
        QVERIFY(panel.waitForStarted());
        // The panel has had D-Bus start Rigbus and holds a connector of it.
        QTRY_COMPARE_WITH_TIMEOUT(connectorNodes().size(), 1, 15000);

        QVERIFY(setBand(bus, 5));
        QJsonObject line = nextJson(sim);
        QCOMPARE(line.value(QStringLiteral("relay")).toInt(), 13);
        line = nextJson(sim);
        QCOMPARE(line.value(QStringLiteral("relay")).toInt(), 15);
        QCOMPARE(relaysOf(line), QStringLiteral("0000000000001010"));

        ::kill(pid_t(panel.processId()), SIGTERM);
        QVERIFY(panel.waitForFinished(10000));
        QCOMPARE(panel.exitStatus(), QProcess::NormalExit);
        QCOMPARE(panel.exitCode(), 0);
        QFile file(ini);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(QString::fromUtf8(file.readAll()).contains(QLatin1String("\nBandStatus5=True\n")));
        // Its connector went with it.
        QTRY_COMPARE(connectorNodes(), QStringList());

        sim.terminate();
        QVERIFY(sim.waitForFinished(5000));
        endBus();
    }
};

TARN_PANEL_TEST_MAIN(TestBandProgram)
#include "tst_band_program.moc"
