// SPDX-License-Identifier: GPL-3.0-or-later
// The panel's binding to Rigbus: a new connector on every start-up before
// the old one goes, a Rigbus that dies or hangs under a running panel, and a
// start-up without any Rigbus to be had. The panel is the only client that
// holds on to Rigbus here; the rig program is `rigbus` in its own process.
#include "BandTest.h"
#include "StopProcess.h"

#include <QAction>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>

#include "dialogs/frmSetup.h"

#include <csignal>

using namespace BandTest;
using namespace PanelTest;

class TestBandBinding : public QObject
{
    Q_OBJECT

    Fixture m_fx;

    // Closes About or Setup, which shows the panel again and runs its
    // start-up; true once that run has finished.
    static bool reactivate(frmMonitor &monitor, const QString &via)
    {
        QSignalSpy started(&monitor, &frmMonitor::startupFinished);
        if (via == QLatin1String("About")) {
            monitor.findChild<QAction *>(QStringLiteral("mnuAbout"))->trigger();
            auto *about = monitor.findChild<QDialog *>(QStringLiteral("frmAbout"));
            if (!about || monitor.isVisible())
                return false;
            about->close();
        } else {
            monitor.findChild<QAction *>(QStringLiteral("mnuSetup"))->trigger();
            if (monitor.isVisible())
                return false;
            monitor.setupDialog()->close();
        }
        return started.wait(15000) && monitor.isVisible();
    }

private slots:
    void initTestCase() { QVERIFY(m_fx.startBus()); }
    void cleanupTestCase() { m_fx.stopBus(); }
    void init() { QVERIFY(m_fx.beginCase()); }
    void cleanup() { m_fx.endCase(); }

    void reactivationKeepsTheSharedRecord_data()
    {
        QTest::addColumn<QString>("via");
        QTest::addColumn<QByteArray>("written");
        // Start-up sends the stored band: About leaves the store alone, so
        // 160 goes out and the next tick finds the rig's 5 still in the
        // record; Setup saves as it closes, the follower's 20 m included.
        QTest::newRow("About closed") << "About" << codeBytes(1) + codeBytes(5);
        QTest::newRow("Setup closed") << "Setup" << codeBytes(5);
    }

    // Each start-up takes a new connector and lets the old one go only
    // afterwards: had the panel's connector count dropped to 0 in between,
    // Rigbus would have dropped the record with the rig's 5 in it.
    void reactivationKeepsTheSharedRecord()
    {
        QFETCH(QString, via);
        QFETCH(QByteArray, written);
        auto monitor = startPanel(m_fx.pty->slavePath(), QStringLiteral("BandStatus1=True\n"));
        QCOMPARE(m_fx.module->take(4), codeBytes(1));
        QTRY_COMPARE(connectorNodes().size(), 1);
        const QStringList before = connectorNodes();

        QVERIFY(setBand(*m_fx.bus, 5));
        QCOMPARE(m_fx.module->take(4), codeBytes(5));
        QTRY_COMPARE(connectorNodes(), before); // the rig program's went with it

        QVERIFY(reactivate(*monitor, via));
        QCOMPARE(m_fx.module->take(int(written.size())), written);
        QVERIFY(waitTicks(*monitor));
        QCOMPARE(m_fx.module->rest(), QByteArray());
        QCOMPARE(BandTest::lit(*monitor), QStringList{"Command18"});
        QTRY_COMPARE(connectorNodes().size(), 1);
        QVERIFY2(connectorNodes() != before, qPrintable(before.join(u' ')));
        QCOMPARE(rig(*m_fx.bus, {QStringLiteral("get"), QStringLiteral("Band")}).value_or(QString()),
                 QStringLiteral("5"));
        QCOMPARE(m_fx.boxes->texts(), QStringList());
    }

    // Killed under a running panel: every tick's read fails and the tick
    // ends; the window, its lamps and indicators carry on as they were. The
    // next start-up has D-Bus start a fresh Rigbus and follows that.
    void rigbusKilledWhileThePanelRuns()
    {
        auto monitor = startPanel(m_fx.pty->slavePath(), QStringLiteral("BandStatus1=True\n"));
        QCOMPARE(m_fx.module->take(4), codeBytes(1));
        click(monitor->relayButton(1));
        QCOMPARE(m_fx.module->take(1), QByteArray("\x01"));
        QVERIFY(setBand(*m_fx.bus, 5));
        QCOMPARE(m_fx.module->take(4), codeBytes(5));

        const QString owner = serverOwner();
        const uint pid = serverPid();
        QVERIFY(!owner.isEmpty() && pid != 0);
        QSignalSpy ended(monitor.get(), &frmMonitor::ended);
        QCOMPARE(::kill(pid_t(pid), SIGKILL), 0);
        QTRY_VERIFY(serverOwner().isEmpty());

        QVERIFY(waitTicks(*monitor, 5));
        QCOMPARE(m_fx.module->rest(), QByteArray());
        QVERIFY(monitor->isVisible());
        QCOMPARE(ended.count(), 0);
        QCOMPARE(BandTest::lit(*monitor), QStringList{"Command18"});
        QCOMPARE(monitor->bandCodeDisplay()->text(), QStringLiteral("1010"));
        QVERIFY(!monitor->onLamp(1)->isHidden());
        QVERIFY(monitor->timer1()->isActive());
        click(monitor->relayButton(2));
        QCOMPARE(m_fx.module->take(1), QByteArray("\x03"));

        QVERIFY(reactivate(*monitor, QStringLiteral("About")));
        QCOMPARE(m_fx.boxes->texts(), QStringList());
        QCOMPARE(ended.count(), 0);
        QVERIFY(!serverOwner().isEmpty());
        QVERIFY(serverOwner() != owner);
        // The relay 2 click saved the lit band, 20 m: start-up sends it.
        QCOMPARE(m_fx.module->take(4), codeBytes(5));
        QVERIFY(setBand(*m_fx.bus, 3));
        QCOMPARE(m_fx.module->take(4), codeBytes(3));
        QCOMPARE(BandTest::lit(*monitor), QStringList{"Command16"});
    }

    // A Rigbus that does not answer (stopped) costs each tick its short wait
    // and no more: the window goes on ticking and serving clicks. The bound
    // below is generous (five ticks take about half a second); without the
    // short wait the first read alone would take the bus's 25 s.
    void rigbusHungWhileThePanelRuns()
    {
        auto monitor = startPanel(m_fx.pty->slavePath(), QStringLiteral("BandStatus1=True\n"));
        QCOMPARE(m_fx.module->take(4), codeBytes(1));
        QVERIFY(setBand(*m_fx.bus, 5));
        QCOMPARE(m_fx.module->take(4), codeBytes(5));
        const uint pid = serverPid();
        QVERIFY(pid != 0);
        {
            const StopProcess::Stopped frozen(pid);
            QVERIFY(frozen.ok());
            // Measured on the wall clock, not in event-loop rounds: a round
            // that waits 25 s still counts as one.
            QSignalSpy ticks(monitor->timer1(), &QTimer::timeout);
            QElapsedTimer clock;
            clock.start();
            while (ticks.count() < 5 && clock.elapsed() < 15000)
                QTest::qWait(20);
            QVERIFY2(ticks.count() >= 5,
                     qPrintable(QStringLiteral("%1 ticks in %2 ms").arg(ticks.count()).arg(clock.elapsed())));
            click(monitor->relayButton(1));
            QCOMPARE(m_fx.module->take(1), QByteArray("\x01"));
            QCOMPARE(BandTest::lit(*monitor), QStringList{"Command18"});
        }
        // Awake again, the same Rigbus is followed without a new start-up.
        QVERIFY(setBand(*m_fx.bus, 3));
        QCOMPARE(m_fx.module->take(4), codeBytes(3));
    }

    void startUpWithoutRigbus_data()
    {
        QTest::addColumn<QString>("exec");
        QTest::newRow("not registered") << QString();
        QTest::newRow("registered binary missing") << QStringLiteral("/nonexistent/tarn-test/Rigbus");
        QTest::newRow("fails as it starts") << QStringLiteral("/bin/false");
    }

    // Told what to do, then the panel ends: nothing saved over the store,
    // nothing sent to the module.
    void startUpWithoutRigbus()
    {
        QFETCH(QString, exec);
        // A complete store as a previous run left it, plus a line only a
        // save would remove.
        writeIni(portsSection({{1, m_fx.pty->slavePath()}}) +
                 QStringLiteral("[StartUp]\nBandStatus3=True\nRelayStatus2=True\n"));
        {
            frmMonitor previous;
            QVERIFY(showAndStart(previous));
            QCOMPARE(m_fx.module->take(4), codeBytes(3));
            previous.close();
        }
        writeIni(readIni() + QStringLiteral("; kept by hand\n"));
        const QString stored = readIni();

        PrivateBus other(exec.isEmpty() ? PrivateBus::defaultServerExec() : exec);
        QVERIFY2(other.start(), qPrintable(other.errorString()));
        if (exec.isEmpty())
            QVERIFY(QFile::remove(other.serviceDir() + QStringLiteral("/org.rigbus.Rigbus.service")));
        const QString name = QStringLiteral("unavailable ") + QLatin1String(QTest::currentDataTag());
        {
            QDBusConnection bus = QDBusConnection::connectToBus(other.address(), name);
            QVERIFY(bus.isConnected());
            frmMonitor monitor;
            monitor.setBandSource(std::make_unique<RigbusBandSource>(bus));
            QSignalSpy ended(&monitor, &frmMonitor::ended);
            QVERIFY(showAndStart(monitor));
            QCOMPARE(m_fx.boxes->texts().size(), 1);
            QVERIFY2(m_fx.boxes->texts().constFirst().contains(QLatin1String("Rigbus --regserver")),
                     qPrintable(m_fx.boxes->texts().constFirst()));
            QCOMPARE(ended.count(), 1);
            QCOMPARE(monitor.exitCode(), 1);
            QVERIFY(!monitor.isVisible());
            QVERIFY(!monitor.port().isOpen());
            QCOMPARE(m_fx.module->rest(), QByteArray());
            QCOMPARE(readIni(), stored);
        }
        QDBusConnection::disconnectFromBus(name);
    }
};

TARN_PANEL_TEST_MAIN(TestBandBinding)
#include "tst_band_binding.moc"
