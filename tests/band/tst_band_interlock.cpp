// SPDX-License-Identifier: GPL-3.0-or-later
// Station safety end to end: the real window bound to a real Rigbus on a
// private bus, a real pseudo-terminal as the module. The test plays the rig
// program through its own connector: it keys the transmitter (PTT), moves
// the band and says whether a rig is connected (CAT).
#include "BandTest.h"
#include "RbMan.h"
#include "RigbusHold.h"
#include "SettingsKeys.h"
#include "dialogs/StationPage.h"
#include "dialogs/frmSetup.h"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QTabWidget>

#include <csignal>

using namespace BandTest;
using namespace PanelTest;

namespace {

// The key lines of one section of the settings file, in the file's order.
QStringList keysOf(const QString &section)
{
    QStringList keys;
    bool inside = false;
    const QStringList lines = readIni().split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        if (line.startsWith(QLatin1Char('['))) {
            inside = line == QLatin1Char('[') + section + QLatin1Char(']');
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (inside && eq > 0)
            keys << line.left(eq);
    }
    return keys;
}

} // namespace

class TestBandInterlock : public QObject
{
    Q_OBJECT

    Fixture m_fx;
    // The rig program's hold on the record; each case starts on receive,
    // with no band and a rig connected.
    RigbusHold m_rig;

    bool takeHold()
    {
        m_rig = holdRigbus();
        return bool(m_rig);
    }

    bool put(const QString &name, qint32 value)
    {
        return m_rig.man->setProperty(name, QVariant::fromValue(value)).ok();
    }

    // Lets ticks go by and says whether anything reached the module meanwhile.
    QByteArray quietFor(frmMonitor &monitor)
    {
        if (!waitTicks(monitor, 4))
            return "no ticks";
        return m_fx.module->rest();
    }

    // Waits until `done`, or for as long as a code has always been given to arrive: a fault costs
    // one wait, not three (QTRY looks again for twice the time-out before it fails).
    template <typename Done> static bool within(Done done) { return QTest::qWaitFor(done, 5000) || done(); }

    // Whether the status line comes to say `text` within that wait; the failure message names the
    // check and shows the line as it was.
    static bool says(const frmMonitor &monitor, const QString &text, QByteArray *why)
    {
        if (within([&] { return monitor.statusText().contains(text); }))
            return true;
        *why = "the status line does not say \"" + text.toUtf8() + "\" but \"" +
               monitor.statusText().toUtf8() + '"';
        return false;
    }

    // The next n bytes on the line, or fewer when they do not come within that wait.
    QByteArray sent(int n)
    {
        QByteArray got;
        within([&] {
            got += m_fx.module->take(n - int(got.size()), 0);
            return got.size() >= n;
        });
        return got;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_fx.startBus());
        QVERIFY(takeHold());
    }

    void cleanupTestCase()
    {
        m_rig = RigbusHold();
        m_fx.stopBus();
    }

    void init()
    {
        QVERIFY(m_fx.beginCase());
        QVERIFY(put(QStringLiteral("Band"), 0));
        QVERIFY(put(QStringLiteral("PTT"), 0));
        QVERIFY(put(QStringLiteral("CAT"), 1));
    }

    void cleanup() { m_fx.endCase(); }

    // Steps, each a word and a number or text:
    //   ptt N, band N, cat N   the rig program writes the record
    //   click N                a click on band button N (1 = "160" .. 9 = "10")
    //   relay N                a click on relay N; its one byte must arrive
    //   sent N                 band N's code arrives, once
    //   quiet                  ticks go by and nothing arrives
    //   lit N, label CODE      the lit band and Label2
    //   status TEXT            the status line says TEXT (in part)
    void interlock_data()
    {
        QTest::addColumn<QString>("startUp"); // stored before start
        QTest::addColumn<int>("pttAtStart");
        QTest::addColumn<QStringList>("steps");

        const QString on160 = QStringLiteral("BandStatus1=True\n");
        QTest::newRow("the rig's band waits for the end of transmit")
            << on160 << 0
            << QStringList{"sent 1",
                           "ptt 1",
                           "band 5",
                           "quiet",
                           "lit 5",
                           "label 1000",
                           "status 20 m after transmit",
                           "ptt 0",
                           "sent 5",
                           "quiet",
                           "label 1010",
                           "status !after transmit"};
        QTest::newRow("a click waits as well") << on160 << 0 << QStringList{"sent 1",
                                                                            "ptt 1",
                                                                            "click 2",
                                                                            "quiet",
                                                                            "lit 2",
                                                                            "label 1000",
                                                                            "status 80 m after transmit",
                                                                            "ptt 0",
                                                                            "sent 2",
                                                                            "quiet",
                                                                            "label 0100"};
        QTest::newRow("of two changes the newest goes out")
            << on160 << 0 << QStringList{"sent 1", "ptt 1", "band 7", "band 3", "quiet",
                                         "lit 3",  "ptt 0", "sent 3", "quiet"};
        QTest::newRow("manual relays stay in the operator's hand")
            << on160 << 0 << QStringList{"sent 1",   "ptt 1", "relay 3", "relay 3", "band 4",
                                         "relay 12", "quiet", "ptt 0",   "sent 4"};
        QTest::newRow("start-up with the rig transmitting")
            << QStringLiteral("BandStatus5=True\n") << 1
            << QStringList{"quiet", "lit 5",  "label ", "status 20 m after transmit",
                           "ptt 0", "sent 5", "quiet",  "label 1010"};
        QTest::newRow("any PTT but 0 is transmit")
            << on160 << 0 << QStringList{"sent 1",         "ptt -1", "band 5", "quiet",
                                         "ptt 2147483647", "quiet",  "ptt 0",  "sent 5"};
        QTest::newRow("switched off: as before the interlock")
            << on160 + QStringLiteral("[Safety]\nHoldBandWhileTransmitting=False\n") << 0
            << QStringList{"sent 1", "ptt 1",  "band 5", "sent 5", "click 2",
                           "sent 2", "sent 5", "quiet",  "ptt 0",  "quiet"};
        QTest::newRow("no rig connected: said, and the band stays")
            << on160 << 0 << QStringList{"sent 1", "cat 0", "status Rig not connected: band held at 160 m",
                                         "quiet",  "cat 1", "status !Rig not connected"};
    }

    void interlock()
    {
        QFETCH(QString, startUp);
        QFETCH(int, pttAtStart);
        QFETCH(QStringList, steps);
        QVERIFY(put(QStringLiteral("PTT"), pttAtStart));
        // [Safety] goes before [StartUp], which startPanel() adds.
        QString safety;
        if (const qsizetype at = startUp.indexOf(QLatin1String("[Safety]")); at >= 0) {
            safety = startUp.mid(at);
            startUp.truncate(at);
        }
        PanelTest::writeIni(portsSection({{1, m_fx.pty->slavePath()}}) + safety +
                            QStringLiteral("[StartUp]\n") + startUp);
        frmMonitor monitor;
        monitor.setBandSource(std::make_unique<RigbusBandSource>());
        QVERIFY(showAndStart(monitor));

        for (const QString &step : std::as_const(steps)) {
            const qsizetype blank = step.indexOf(QLatin1Char(' '));
            const QString verb = step.left(blank);
            const QString arg = blank < 0 ? QString() : step.mid(blank + 1);
            const int n = arg.toInt();
            const QByteArray context = step.toUtf8();
            if (verb == QLatin1String("ptt") || verb == QLatin1String("band") ||
                verb == QLatin1String("cat")) {
                QVERIFY2(put(verb == QLatin1String("band") ? QStringLiteral("Band") : verb.toUpper(), n),
                         context);
            } else if (verb == QLatin1String("click")) {
                click(monitor.bandButton(n));
            } else if (verb == QLatin1String("relay")) {
                const bool on = monitor.onLamp(n)->isHidden();
                click(monitor.relayButton(n));
                QCOMPARE(sent(1), QByteArray(1, char(2 * (n - 1) + (on ? 1 : 0))));
            } else if (verb == QLatin1String("sent")) {
                const QByteArray code = sent(4);
                QVERIFY2(code == codeBytes(n),
                         context + ", got " + (code.isEmpty() ? QByteArray("nothing") : code.toHex()));
            } else if (verb == QLatin1String("quiet")) {
                QVERIFY2(quietFor(monitor).isEmpty(), context);
            } else if (verb == QLatin1String("lit")) {
                QCOMPARE(BandTest::lit(monitor), QStringList{monitor.bandIndicator(n - 1)->objectName()});
            } else if (verb == QLatin1String("label")) {
                QCOMPARE(monitor.bandCodeDisplay()->text(), arg);
            } else if (verb == QLatin1String("status") && arg.startsWith(QLatin1Char('!'))) {
                QVERIFY2(within([&] { return !monitor.statusText().contains(arg.mid(1)); }),
                         qPrintable(monitor.statusText()));
            } else if (verb == QLatin1String("status")) {
                QVERIFY2(within([&] { return monitor.statusText().contains(arg); }),
                         qPrintable(monitor.statusText()));
            } else {
                QFAIL(context.constData());
            }
        }
        QCOMPARE(m_fx.boxes->texts(), QStringList());
    }

    // Another client writes the band as fast as it can while the rig
    // transmits: nothing goes out, the window keeps serving, and at the end
    // of transmit the band the record holds goes out once.
    void floodDuringTransmit()
    {
        auto monitor = startPanel(m_fx.pty->slavePath(), QStringLiteral("BandStatus1=True\n"));
        QCOMPARE(m_fx.module->take(4), codeBytes(1));
        QVERIFY(put(QStringLiteral("PTT"), 1));
        QSignalSpy ticks(monitor->timer1(), &QTimer::timeout);
        for (int i = 0; i < 10000; ++i) {
            QVERIFY(m_rig.man->putBand(i % 9 + 1));
            if (i % 200 == 0)
                QCoreApplication::processEvents();
        }
        QVERIFY(m_rig.man->putBand(3));
        QCOMPARE(quietFor(*monitor), QByteArray());
        QVERIFY(ticks.count() > 0);
        QCOMPARE(BandTest::lit(*monitor), QStringList{"Command16"});
        QVERIFY(put(QStringLiteral("PTT"), 0));
        QCOMPARE(sent(4), codeBytes(3));
        QCOMPARE(quietFor(*monitor), QByteArray());
    }

    void instantFollowing_data()
    {
        QTest::addColumn<bool>("announced"); // PropertiesChanged listened to
        QTest::addColumn<bool>("ticking");   // Timer1 at its 100 ms
        QTest::addColumn<bool>("followed");
        QTest::newRow("announced, no tick to speak of") << true << false << true;
        QTest::newRow("not announced: the tick alone") << false << true << true;
        QTest::newRow("neither: nothing (the knobs work)") << false << false << false;
    }

    void instantFollowing()
    {
        QFETCH(bool, announced);
        QFETCH(bool, ticking);
        QFETCH(bool, followed);
        writeIni(portsSection({{1, m_fx.pty->slavePath()}}) +
                 QStringLiteral("[StartUp]\nBandStatus1=True\n"));
        frmMonitor monitor;
        auto source = std::make_unique<RigbusBandSource>();
        RigbusBandSource *link = source.get();
        monitor.setBandSource(std::move(source));
        QVERIFY(showAndStart(monitor));
        QCOMPARE(m_fx.module->take(4), codeBytes(1));
        QVERIFY(waitTicks(monitor, 2)); // start-up's own read is in
        link->setWatchChanges(announced);
        if (!ticking)
            monitor.timer1()->setInterval(3600 * 1000);

        QVERIFY(m_rig.man->putBand(6));
        if (followed) {
            QCOMPARE(m_fx.module->take(4), codeBytes(6));
        } else {
            QTest::qWait(600);
            QCOMPARE(m_fx.module->rest(), QByteArray());
        }
    }

    void spoofedChangesChangeNothing_data()
    {
        QTest::addColumn<int>("ptt"); // in the record
        QTest::addColumn<QVariantMap>("spoofed");
        QTest::newRow("a band") << 0 << QVariantMap{{"Band", QVariant::fromValue(qint32(3))}};
        QTest::newRow("the end of transmit") << 1 << QVariantMap{{"PTT", QVariant::fromValue(qint32(0))}};
        QTest::newRow("both") << 1
                              << QVariantMap{{"Band", QVariant::fromValue(qint32(3))},
                                             {"PTT", QVariant::fromValue(qint32(0))}};
    }

    // Another connection sends PropertiesChanged on the record's path with
    // the record's interface: only Rigbus speaks for the record.
    void spoofedChangesChangeNothing()
    {
        QFETCH(int, ptt);
        QFETCH(QVariantMap, spoofed);
        QByteArray why;
        auto monitor = startPanel(m_fx.pty->slavePath(), QStringLiteral("BandStatus1=True\n"));
        QCOMPARE(m_fx.module->take(4), codeBytes(1));
        QVERIFY(put(QStringLiteral("PTT"), ptt));
        if (ptt) {
            QVERIFY(put(QStringLiteral("Band"), 5)); // held
            QVERIFY2(says(*monitor, QStringLiteral("20 m after transmit"), &why), why.constData());
        }
        const QString name = QStringLiteral("spoofer");
        {
            QDBusConnection spoofer = QDBusConnection::connectToBus(m_fx.bus->address(), name);
            QVERIFY(spoofer.isConnected());
            QDBusMessage signal = QDBusMessage::createSignal(
                m_rig.man->path(), QStringLiteral("org.freedesktop.DBus.Properties"),
                QStringLiteral("PropertiesChanged"));
            signal << Rigbus::manInterface() << spoofed << QStringList();
            for (int i = 0; i < 20; ++i)
                QVERIFY(spoofer.send(signal));
            QVERIFY(spoofer.interface()->isServiceRegistered(Rigbus::serviceName()).value());
        }
        QDBusConnection::disconnectFromBus(name);
        QCOMPARE(quietFor(*monitor), QByteArray());
        QCOMPARE(BandTest::lit(*monitor), QStringList{ptt ? "Command18" : "Command14"});
        if (ptt) {
            QVERIFY(put(QStringLiteral("PTT"), 0));
            QCOMPARE(sent(4), codeBytes(5));
        }
    }

    // Killed while the rig transmits with a band held: said in the status
    // line, nothing goes out, no Rigbus is started; a new Rigbus (started by
    // another client) is bound to without a start-up, said so, and followed,
    // interlock included.
    void rigbusKilledAndBack()
    {
        QByteArray why;
        auto monitor = startPanel(m_fx.pty->slavePath(), QStringLiteral("BandStatus1=True\n"));
        QCOMPARE(m_fx.module->take(4), codeBytes(1));
        QVERIFY(put(QStringLiteral("PTT"), 1));
        QVERIFY(put(QStringLiteral("Band"), 7));
        QVERIFY2(says(*monitor, QStringLiteral("15 m after transmit"), &why), why.constData());
        QSignalSpy started(monitor.get(), &frmMonitor::startupFinished);

        const uint pid = serverPid();
        QVERIFY(pid != 0);
        m_rig = RigbusHold();
        QCOMPARE(::kill(pid_t(pid), SIGKILL), 0);
        QVERIFY2(says(*monitor, QStringLiteral("Rigbus has gone: band held at 15 m"), &why), why.constData());
        QCOMPARE(quietFor(*monitor), QByteArray());
        // Gone it stays: the panel's ticks start no Rigbus.
        QVERIFY(serverOwner().isEmpty());

        // Another client starts a new one. Its record is new: PTT 0, and the
        // band held back goes out now that the record says receive.
        QVERIFY(takeHold());
        QVERIFY(put(QStringLiteral("CAT"), 1));
        QCOMPARE(m_fx.module->take(4), codeBytes(7));
        QVERIFY2(says(*monitor, QStringLiteral("Rigbus is back"), &why), why.constData());
        QVERIFY2(
            within([] { return connectorNodes().size() == 2; }),
            qPrintable(
                QStringLiteral("the new Rigbus does not hold two connectors, the panel's and this test's: %1")
                    .arg(connectorNodes().join(QLatin1String(", ")))));
        QVERIFY(put(QStringLiteral("Band"), 3));
        QCOMPARE(sent(4), codeBytes(3));
        QVERIFY(put(QStringLiteral("PTT"), 1));
        QVERIFY(put(QStringLiteral("Band"), 2));
        QCOMPARE(quietFor(*monitor), QByteArray());
        QVERIFY(put(QStringLiteral("PTT"), 0));
        QCOMPARE(sent(4), codeBytes(2));
        QCOMPARE(started.count(), 0);
        QCOMPARE(m_fx.boxes->texts(), QStringList());
    }

    void holdSetting_data()
    {
        QTest::addColumn<QString>("stored"); // in [Safety]; none: no line
        QTest::addColumn<bool>("shown");
        QTest::addColumn<bool>("problem");
        QTest::newRow("first run") << QString() << true << false;
        QTest::newRow("True") << "True" << true << false;
        QTest::newRow("False") << "False" << false << false;
        QTest::newRow("garbled: stays on") << "maybe" << true << true;
    }

    // The setting round-trips through the Station tab and the file, in
    // [Safety]; [StartUp] keeps its keys in their order.
    void holdSetting()
    {
        QFETCH(QString, stored);
        QFETCH(bool, shown);
        QFETCH(bool, problem);
        writeIni(portsSection({{1, m_fx.pty->slavePath()}}) +
                 (stored.isNull() ? QString()
                                  : QStringLiteral("[Safety]\nHoldBandWhileTransmitting=%1\n").arg(stored)) +
                 QStringLiteral("[StartUp]\nRelayStatus2=True\n"));
        auto monitor = std::make_unique<frmMonitor>();
        QVERIFY(showAndStart(*monitor));
        QCOMPARE(m_fx.boxes->texts().size(), problem ? 1 : 0);
        if (problem)
            QVERIFY(m_fx.boxes->texts().constFirst().contains(
                QLatin1String("HoldBandWhileTransmitting in [Safety]")));
        QCOMPARE(monitor->interlock().enabled(), shown);

        monitor->findChild<QAction *>(QStringLiteral("mnuSetup"))->trigger();
        frmSetup *setup = monitor->setupDialog();
        QTabWidget *tabs = setup->tabs();
        // After the tabs of the Setup dialog's own, before Bands.
        QCOMPARE(tabs->tabText(tabs->count() - 2), QStringLiteral("Station"));
        QCOMPARE(tabs->currentWidget()->objectName(), QStringLiteral("RelaysPage"));
        tabs->setCurrentIndex(tabs->count() - 2);
        auto *box = setup->findChild<QCheckBox *>(QStringLiteral("HoldBandWhileTransmitting"));
        QVERIFY(box && box->isVisible());
        QCOMPARE(box->isChecked(), shown);
        click(box);
        QCOMPARE(monitor->interlock().enabled(), !shown);
        QSignalSpy started(monitor.get(), &frmMonitor::startupFinished);
        setup->close();
        QVERIFY(started.wait());

        const QString flag = shown ? QStringLiteral("False") : QStringLiteral("True");
        QCOMPARE(keysOf(QStringLiteral("Safety")), QStringList{"HoldBandWhileTransmitting"});
        QVERIFY2(readIni().contains(QStringLiteral("[Safety]\nHoldBandWhileTransmitting=%1\n").arg(flag)),
                 qPrintable(readIni()));
        QCOMPARE(keysOf(QStringLiteral("StartUp")), SettingsKeys::all());
        QCOMPARE(startUpLines().value(QStringLiteral("RelayStatus2")), QStringLiteral("True"));
        QCOMPARE(monitor->interlock().enabled(), !shown);

        // A new run reads it back.
        monitor.reset();
        frmMonitor next;
        QVERIFY(showAndStart(next));
        QCOMPARE(next.interlock().enabled(), !shown);
        QCOMPARE(next.setupDialog()->stationPage()->holdBandBox()->isChecked(), !shown);
    }
};

TARN_PANEL_TEST_MAIN(TestBandInterlock)
#include "tst_band_interlock.moc"
