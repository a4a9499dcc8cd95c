// SPDX-License-Identifier: GPL-3.0-or-later
// The band follower end to end: the rig program writes Band with `rigbus
// set` in a process of its own, Rigbus (activated on a private bus) keeps
// it, the panel's window reads it on Timer1 and the band code arrives on a
// real pseudo-terminal.
#include "BandTest.h"
#include "RbMan.h"
#include "RigbusHold.h"

#include <QLabel>

using namespace BandTest;
using namespace PanelTest;

class TestBandFollow : public QObject
{
    Q_OBJECT

    Fixture m_fx;
    // Held by the test so that the record, and Rigbus with it, lasts from
    // case to case; each case starts with Band at 0.
    RigbusHold m_rig;

    QPushButton *button(frmMonitor &monitor, const char *name)
    {
        return monitor.findChild<QPushButton *>(QLatin1String(name));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_fx.startBus());
        m_rig = holdRigbus();
        QVERIFY2(m_rig, qPrintable(m_rig.errorText()));
    }

    void cleanupTestCase()
    {
        m_rig = RigbusHold();
        m_fx.stopBus();
    }

    void init()
    {
        QVERIFY(m_fx.beginCase());
        QVERIFY(m_rig.man->putBand(0));
        QVERIFY(m_rig.man->putFreq(0));
    }

    void cleanup() { m_fx.endCase(); }

    void followsTheRigsBand_data()
    {
        QTest::addColumn<int>("stored");
        QTest::addColumn<int>("reported");
        QTest::addColumn<QString>("lit");
        QTest::addColumn<QByteArray>("written");
        QTest::addColumn<QString>("label");
        // "12" (band 8) is lit at the start, "160" for the band 8 row.
        QTest::newRow("1: 160") << 8 << 1 << "Command14" << QByteArray("\x19\x1A\x1C\x1E") << "1000";
        QTest::newRow("2: 80") << 8 << 2 << "Command15" << QByteArray("\x18\x1B\x1C\x1E") << "0100";
        QTest::newRow("3: 40") << 8 << 3 << "Command16" << QByteArray("\x19\x1B\x1C\x1E") << "1100";
        QTest::newRow("4: 30") << 8 << 4 << "Command17" << QByteArray("\x18\x1A\x1D\x1E") << "0010";
        QTest::newRow("5: 20") << 8 << 5 << "Command18" << QByteArray("\x19\x1A\x1D\x1E") << "1010";
        QTest::newRow("6: 17") << 8 << 6 << "Command19" << QByteArray("\x18\x1B\x1D\x1E") << "0110";
        QTest::newRow("7: 15") << 8 << 7 << "Command20" << QByteArray("\x19\x1B\x1D\x1E") << "1110";
        QTest::newRow("8: 12") << 1 << 8 << "Command21" << QByteArray("\x18\x1A\x1C\x1F") << "0001";
        QTest::newRow("9: 10") << 8 << 9 << "Command30" << QByteArray("\x19\x1A\x1C\x1F") << "1001";
        QTest::newRow("10: 10 as well, code 9")
            << 8 << 10 << "Command30" << QByteArray("\x19\x1A\x1C\x1F") << "1001";
        QTest::newRow("the lit band: nothing") << 8 << 8 << "Command21" << QByteArray() << "0001";
        QTest::newRow("0: nothing") << 8 << 0 << "Command21" << QByteArray() << "0001";
        QTest::newRow("-1: nothing") << 8 << -1 << "Command21" << QByteArray() << "0001";
        QTest::newRow("11: nothing") << 8 << 11 << "Command21" << QByteArray() << "0001";
    }

    void followsTheRigsBand()
    {
        QFETCH(int, stored);
        QFETCH(int, reported);
        QFETCH(QString, lit);
        QFETCH(QByteArray, written);
        QFETCH(QString, label);
        auto monitor = startPanel(m_fx.pty->slavePath(), QStringLiteral("BandStatus%1=True\n").arg(stored));
        QCOMPARE(m_fx.module->take(4), codeBytes(stored));

        QVERIFY(setBand(*m_fx.bus, reported));
        QCOMPARE(m_fx.module->take(int(written.size())), written);
        // Later ticks find the band lit and send nothing: a code goes out once
        // per change, never per tick.
        QVERIFY(waitTicks(*monitor));
        QCOMPARE(m_fx.module->rest(), QByteArray());
        QCOMPARE(BandTest::lit(*monitor), QStringList{lit});
        QCOMPARE(monitor->bandCodeDisplay()->text(), label);
        QCOMPARE(m_fx.boxes->texts(), QStringList());
    }

    // 9 and 10 share the "10" indicator: the change from 9 to 10 sends nothing.
    void nineThenTenWritesOnce()
    {
        auto monitor = startPanel(m_fx.pty->slavePath(), QStringLiteral("BandStatus1=True\n"));
        QCOMPARE(m_fx.module->take(4), codeBytes(1));
        QVERIFY(setBand(*m_fx.bus, 9));
        QCOMPARE(m_fx.module->take(4), QByteArray("\x19\x1A\x1C\x1F"));
        QVERIFY(setBand(*m_fx.bus, 10));
        QVERIFY(waitTicks(*monitor));
        QCOMPARE(m_fx.module->rest(), QByteArray());
        QCOMPARE(BandTest::lit(*monitor), QStringList{"Command30"});
        QCOMPARE(monitor->bandCodeDisplay()->text(), QStringLiteral("1001"));
    }

    // A click lights, stores and sends its band; the next tick puts the
    // rig's band back. The click's band stays the stored one.
    void reportedBandWinsOverAClick()
    {
        auto monitor = startPanel(m_fx.pty->slavePath(), QStringLiteral("BandStatus1=True\n"));
        QCOMPARE(m_fx.module->take(4), codeBytes(1));
        QVERIFY(setBand(*m_fx.bus, 5));
        QCOMPARE(m_fx.module->take(4), QByteArray("\x19\x1A\x1D\x1E"));

        click(button(*monitor, "Command22"));
        QCOMPARE(m_fx.module->take(8), QByteArray("\x18\x1B\x1C\x1E"
                                                  "\x19\x1A\x1D\x1E"));
        QCOMPARE(BandTest::lit(*monitor), QStringList{"Command18"});
        QCOMPARE(monitor->bandCodeDisplay()->text(), QStringLiteral("1010"));
        QCOMPARE(startUpLines().value("BandStatus2"), QStringLiteral("True"));
        QCOMPARE(startUpLines().value("BandStatus5"), QStringLiteral("False"));
    }

    void manualChoiceStaysWhileTheRigReportsNoBand_data()
    {
        QTest::addColumn<int>("reported");
        QTest::newRow("0") << 0;
        QTest::newRow("-1") << -1;
        QTest::newRow("11") << 11;
    }

    void manualChoiceStaysWhileTheRigReportsNoBand()
    {
        QFETCH(int, reported);
        auto monitor = startPanel(m_fx.pty->slavePath(), QStringLiteral("BandStatus1=True\n"));
        QCOMPARE(m_fx.module->take(4), codeBytes(1));
        QVERIFY(setBand(*m_fx.bus, reported));
        click(button(*monitor, "Command22"));
        QCOMPARE(m_fx.module->take(4), QByteArray("\x18\x1B\x1C\x1E"));
        QVERIFY(waitTicks(*monitor));
        QCOMPARE(m_fx.module->rest(), QByteArray());
        QCOMPARE(BandTest::lit(*monitor), QStringList{"Command15"});
        QCOMPARE(monitor->bandCodeDisplay()->text(), QStringLiteral("0100"));
    }

    // With the port closed the follower moves the indicator and nothing else:
    // no code shown, no lamps, no new word in the window.
    void portClosedMovesTheIndicatorOnly()
    {
        auto monitor = startPanel(QStringLiteral("/dev/tarn-absent"), QStringLiteral("BandStatus1=True\n"));
        QCOMPARE(m_fx.boxes->texts(), QStringList{"COM 1: not available. Check Comm Port setting."});
        const QString status = monitor->statusText();

        QVERIFY(setBand(*m_fx.bus, 3));
        QTRY_COMPARE(BandTest::lit(*monitor), QStringList{"Command16"});
        QVERIFY(waitTicks(*monitor));
        QCOMPARE(BandTest::lit(*monitor), QStringList{"Command16"});
        QCOMPARE(monitor->bandCodeDisplay()->text(), QString());
        QVERIFY(!monitor->timer2()->isActive());
        QCOMPARE(monitor->statusText(), status);
        QCOMPARE(m_fx.boxes->texts().size(), 1);
        QCOMPARE(startUpLines().value("BandStatus3"), QStringLiteral("False"));
    }

    // With a band map the rig's frequency chooses the row: 6 m has no band
    // button, so none is lit, and its own code goes out.
    void bandMapRowByFrequency()
    {
        auto monitor =
            startPanel(m_fx.pty->slavePath(),
                       QStringLiteral("BandStatus1=True\n[BandMap]\nRow1=6 m|50.000|54.000|0101|0\n"));
        QCOMPARE(m_fx.module->take(4), codeBytes(1));
        QVERIFY(setBand(*m_fx.bus, 5));
        QCOMPARE(m_fx.module->take(4), QByteArray("\x19\x1A\x1D\x1E"));

        QVERIFY(rig(*m_fx.bus, {QStringLiteral("set"), QStringLiteral("Freq"), QStringLiteral("50.125")}));
        QCOMPARE(m_fx.module->take(4), QByteArray("\x18\x1B\x1C\x1F"));
        QVERIFY(waitTicks(*monitor));
        QCOMPARE(m_fx.module->rest(), QByteArray());
        QCOMPARE(BandTest::lit(*monitor), QStringList());
        QCOMPARE(monitor->bandCodeDisplay()->text(), QStringLiteral("0101"));
        // No rig program has set CAT here: the row is named as the band held.
        QCOMPARE(monitor->statusText(), QStringLiteral("Rig not connected: band held at 6 m"));

        // Off the map the band number decides again.
        QVERIFY(rig(*m_fx.bus, {QStringLiteral("set"), QStringLiteral("Freq"), QStringLiteral("14.074")}));
        QCOMPARE(m_fx.module->take(4), QByteArray("\x19\x1A\x1D\x1E"));
        QCOMPARE(BandTest::lit(*monitor), QStringList{"Command18"});
    }

    // The follower never saves; its band reaches the store with the next
    // save made for another reason.
    void followersBandIsStoredByTheNextSave()
    {
        auto monitor = startPanel(m_fx.pty->slavePath(), QStringLiteral("BandStatus1=True\n"));
        QCOMPARE(m_fx.module->take(4), codeBytes(1));
        QVERIFY(setBand(*m_fx.bus, 3));
        QCOMPARE(m_fx.module->take(4), QByteArray("\x19\x1B\x1C\x1E"));
        QVERIFY(waitTicks(*monitor));
        QCOMPARE(startUpLines().value("BandStatus1"), QStringLiteral("True"));
        QCOMPARE(startUpLines().value("BandStatus3"), QStringLiteral("False"));

        click(monitor->relayButton(1));
        QCOMPARE(m_fx.module->take(1), QByteArray("\x01"));
        QCOMPARE(startUpLines().value("BandStatus1"), QStringLiteral("False"));
        QCOMPARE(startUpLines().value("BandStatus3"), QStringLiteral("True"));
    }
};

TARN_PANEL_TEST_MAIN(TestBandFollow)
#include "tst_band_follow.moc"
