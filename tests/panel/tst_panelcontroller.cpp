// SPDX-License-Identifier: GPL-3.0-or-later
// The panel's rules without a window, a bus or a port: clicks, ticks, the
// rig's news and start-up, step by step, against a line that records what it
// is told and a rig whose record the test writes.
#include "ControllerFixture.h"

#include <QSignalSpy>
#include <QTest>

// Drives a PanelController through short scripts and compares what reached the line with what the
// panel shows. A data function lists text steps such as "click 2" or "rig ptt 1"; the test of the
// same name plays them through run() against a RecordingLine and a ScriptedRig, then checks the
// writes, the lit band, the held band or the status text. Line and panel are built anew for each
// row, so no state passes from one to the next. Order inside a script matters: the same click
// before or after a tick ends on a different band.
class TestPanelController : public QObject
{
    Q_OBJECT

private slots:
    void steps_data()
    {
        // QTEST finds the expected values by these names, so a column renamed here must be renamed
        // in steps() too. lit is 0 when no band button is lit, label2 is the text of the last code
        // sent, and held is the band waiting for receive, 0 for none.
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("written");
        QTest::addColumn<int>("lit");
        QTest::addColumn<QString>("label2");
        QTest::addColumn<int>("held");

        // The stored band goes out at start, before the rig's band 5 arrives, so two codes are on
        // the line before a row's own steps begin.
        const QStringList onFive = {"stored 1", "start", "rig band 5"};
        // The codes read lowest bit first: band 1 is 1000, and band 5 is 1 + 4, so 1010.
        const QStringList startWrites = {"1000", "1010"};

        // A click lasts until the next tick, and no longer.
        QTest::newRow("click, then tick: the rig's band is back")
            << onFive + QStringList{"click 2", "tick"} << startWrites + QStringList{"0100", "1010"} << 5
            << "1010" << 0;
        QTest::newRow("click, no tick yet: the click stands")
            << onFive + QStringList{"click 2"} << startWrites + QStringList{"0100"} << 2 << "0100" << 0;
        // News has to be compared with the rig's previous band, not with the lit one. Against the
        // lit 2, the first poll's 5 would look like a change and end the click early.
        QTest::newRow("poll answers of the same band do not cut the click short")
            << onFive + QStringList{"click 2", "poll", "poll", "poll"} << startWrites + QStringList{"0100"}
            << 2 << "0100" << 0;
        QTest::newRow("poll answers, then the tick")
            << onFive + QStringList{"click 2", "poll", "poll", "tick"}
            << startWrites + QStringList{"0100", "1010"} << 5 << "1010" << 0;
        QTest::newRow("a flood of other news, then the tick")
            << onFive + QStringList{"click 2", "flood 5000", "tick"}
            << startWrites + QStringList{"0100", "1010"} << 5 << "1010" << 0;
        // Two clicks, each undone by its own tick: 0100, 1010, 1100, 1010. The last tick finds 5
        // already lit and adds nothing.
        QTest::newRow("a flood between ticks: the rig's band back at each")
            << onFive + QStringList{"click 2", "flood 100", "tick", "click 3", "flood 100", "tick", "tick"}
            << startWrites + QStringList{"0100", "1010", "1100", "1010"} << 5 << "1010" << 0;
        // The rig's move to 3 replaces the click without waiting, and leaves the tick nothing to
        // put back, so 1100 is written once.
        QTest::newRow("a newer band from the rig wins at once")
            << onFive + QStringList{"click 2", "rig band 3", "tick"}
            << startWrites + QStringList{"0100", "1100"} << 3 << "1100" << 0;
        QTest::newRow("each tick sends nothing while the lit band is the rig's")
            << onFive + QStringList{"tick", "tick", "tick"} << startWrites << 5 << "1010" << 0;
        // Numbers 0 and 11 are outside the bands that have a code. The follower then has nothing
        // to restore, and the click outlives the ticks.
        QTest::newRow("rig on 0: the click stays")
            << QStringList{"stored 1", "start", "rig band 0", "click 2", "tick", "tick"}
            << QStringList{"1000", "0100"} << 2 << "0100" << 0;
        QTest::newRow("rig on 11: the click stays")
            << QStringList{"stored 1", "start", "rig band 11", "click 2", "tick"}
            << QStringList{"1000", "0100"} << 2 << "0100" << 0;
        // Once the band cannot be read, the earlier 5 must be forgotten; a tick that still
        // remembered it would write 1010 over the click.
        QTest::newRow("band not readable: the click stays")
            << onFive + QStringList{"rig band ?", "click 2", "tick"} << startWrites + QStringList{"0100"} << 2
            << "0100" << 0;
        QTest::newRow("Rigbus gone: the click stays")
            << onFive + QStringList{"gone", "click 2", "tick"} << startWrites + QStringList{"0100"} << 2
            << "0100" << 0;
        // Bands 9 and 10 share the code 1001 and button 9, so the move to 10 writes nothing and
        // leaves 9 lit.
        QTest::newRow("9 then 10: one code")
            << QStringList{"stored 1", "start", "rig band 9", "rig band 10", "tick"}
            << QStringList{"1000", "1001"} << 9 << "1001" << 0;
        QTest::newRow("start-up follows the rig at once") << QStringList{"stored 1", "record band 4", "start"}
                                                          << QStringList{"1000", "0010"} << 4 << "0010" << 0;

        // The interlock.
        QTest::newRow("transmit: the rig's band waits, then goes out")
            << QStringList{"stored 1", "start", "rig ptt 1", "rig band 5"} << QStringList{"1000"} << 5
            << "1000" << 5;
        QTest::newRow("transmit, then receive")
            << QStringList{"stored 1", "start", "rig ptt 1", "rig band 5", "rig ptt 0"}
            << QStringList{"1000", "1010"} << 5 << "1010" << 0;
        // The held band goes out on receive even when it equals the last code sent: 1010 is
        // written a second time. The click's 1100 is never written, because the tick replaced it
        // while it waited.
        QTest::newRow("a click while transmitting waits; the tick puts the rig's band in its place")
            << QStringList{"stored 1", "start", "rig band 5", "rig ptt 1", "click 3", "tick", "rig ptt 0"}
            << startWrites + QStringList{"1010"} << 5 << "1010" << 0;
        // An unknown PTT counts as transmit for the follower but not for a click. The click also
        // takes the place of the waiting 5, so nothing is held at the end.
        QTest::newRow("PTT unknown: the follower waits, a click goes out")
            << QStringList{"stored 1", "start", "rig ptt ?", "rig band 5", "click 2"}
            << QStringList{"1000", "0100"} << 2 << "0100" << 0;
        // Band 1 is lit and held, yet label2 is empty: the button shows the choice, the label
        // shows what has been sent.
        QTest::newRow("start-up while transmitting sends nothing")
            << QStringList{"stored 1", "record ptt 1", "start"} << QStringList{} << 1 << "" << 1;
        QTest::newRow("the guard off: codes go out while transmitting")
            << QStringList{"stored 1", "hold off", "start", "rig ptt 1", "rig band 5"} << startWrites << 5
            << "1010" << 0;
        // Switching the guard off releases the held band by itself, without a change of PTT.
        QTest::newRow("the guard off lets the held band out")
            << QStringList{"stored 1", "start", "rig ptt 1", "rig band 5", "hold off"} << startWrites << 5
            << "1010" << 0;

        // The band map.
        const QStringList mapped = {"map segments", "stored 1", "start", "rig band 5"};
        QTest::newRow("map: a row wins over the band number")
            << mapped + QStringList{"rig freq 50.125"} << startWrites + QStringList{"0101"} << 0 << "0101"
            << 0;
        QTest::newRow("map: low edge inside")
            << mapped + QStringList{"rig freq 50"} << startWrites + QStringList{"0101"} << 0 << "0101" << 0;
        // A row's range takes in its low edge and leaves out its high one. At 50 the row's 0101
        // goes out; at 54 the band number 5 decides, and its code is already on the line.
        QTest::newRow("map: high edge outside, the band number decides")
            << mapped + QStringList{"rig freq 54"} << startWrites << 5 << "1010" << 0;
        QTest::newRow("map: first row by order, its button lit")
            << mapped + QStringList{"rig freq 3.599"} << startWrites + QStringList{"0011"} << 2 << "0011"
            << 0;
        QTest::newRow("map: one segment's high edge is the next one's low")
            << mapped + QStringList{"rig freq 3.6"} << startWrites + QStringList{"0111"} << 2 << "0111" << 0;
        // Both segments light button 2, so a change must be judged by the code. Judged by the
        // button, 0111 would never be sent.
        QTest::newRow("map: segment to segment, same button")
            << mapped + QStringList{"rig freq 3.55", "rig freq 3.7"}
            << startWrites + QStringList{"0011", "0111"} << 2 << "0111" << 0;
        QTest::newRow("map: a gap, the band number decides")
            << mapped + QStringList{"rig freq 7.1", "rig band 3"} << startWrites + QStringList{"1100"} << 3
            << "1100" << 0;
        // While 3.55 is on a row, the news of band 2 writes nothing, as the row outranks it. At
        // 7.1 no row fits and band 2 decides: button 2 is lit already, but 0100 still has to
        // replace 0011.
        QTest::newRow("map: from a row back to the band number, its indicator already lit")
            << mapped + QStringList{"rig freq 3.55", "rig band 2", "rig freq 7.1"}
            << startWrites + QStringList{"0011", "0100"} << 2 << "0100" << 0;
        QTest::newRow("map: a click lasts until the tick puts the row back")
            << mapped + QStringList{"rig freq 50.125", "click 2", "tick"}
            << startWrites + QStringList{"0101", "0100", "0101"} << 0 << "0101" << 0;
        QTest::newRow("map: each tick sends nothing while on the row")
            << mapped + QStringList{"rig freq 50.125", "tick", "tick"} << startWrites + QStringList{"0101"}
            << 0 << "0101" << 0;
        QTest::newRow("map: no rows, the frequency means nothing")
            << QStringList{"stored 1", "start", "rig band 5", "rig freq 50.125", "tick"} << startWrites << 5
            << "1010" << 0;
        // held counts in button numbers, so a waiting row without a button reads 0, the same as
        // nothing waiting. The row is held all the same: two rows below, it goes out on receive.
        QTest::newRow("map: the interlock holds a row without a button")
            << mapped + QStringList{"rig ptt 1", "rig freq 50.125"} << startWrites << 0 << "1010" << 0;
        QTest::newRow("map: the interlock holds a row with a button")
            << mapped + QStringList{"rig ptt 1", "rig freq 3.55"} << startWrites << 2 << "1010" << 2;
        QTest::newRow("map: the held row goes out on receive")
            << mapped + QStringList{"rig ptt 1", "rig freq 50.125", "tick", "rig ptt 0"}
            << startWrites + QStringList{"0101"} << 0 << "0101" << 0;
        // The stored band's code goes out first even here, and the row for 3.7 follows it within
        // the same start.
        QTest::newRow("map: start-up on a row's frequency")
            << QStringList{"map segments", "stored 1", "record freq 3.7", "start"}
            << QStringList{"1000", "0111"} << 2 << "0111" << 0;

        // The port.
        QTest::newRow("port closed: the indicator moves, nothing else")
            << QStringList{"stored 1", "port closed", "start", "rig band 5", "tick"} << QStringList{} << 5
            << "" << 0;
        // A click toggles its relay, so the second click on 3 turns it off. Without a start step
        // no band is lit and no code is sent.
        QTest::newRow("relays: one byte per click")
            << QStringList{"relay 3", "relay 3", "relay 12"} << QStringList{"r3 on", "r3 off", "r12 on"} << 0
            << "" << 0;
    }

    void steps()
    {
        QFETCH(QStringList, steps);
        RecordingLine line;
        PanelController panel(line);
        auto owned = std::make_unique<ScriptedRig>();
        // The reference is taken before the pointer is handed over, since owned can no longer be
        // used to reach the rig after the move.
        ScriptedRig &rig = *owned;
        panel.setBandSource(std::move(owned));

        run(panel, line, rig, steps);
        // A failed check inside run() returns from run() only. Without this test the comparisons
        // below would go on with a script that was played in part.
        if (QTest::currentTestFailed())
            return;
        QTEST(line.written, "written");
        QTEST(panel.band(), "lit");
        QTEST(panel.state().bandCode, "label2");
        QTEST(panel.heldBand(), "held");
    }

    // A click asks for a save before its code goes out, and a relay click
    // after its byte went out; the follower never does.
    void savesWhenClicked()
    {
        RecordingLine line;
        PanelController panel(line);
        auto owned = std::make_unique<ScriptedRig>();
        ScriptedRig &rig = *owned;
        panel.setBandSource(std::move(owned));
        QStringList order;
        // The handler notes how many writes had been made when the signal came, which turns the
        // order of save and write into text that can be compared.
        connect(&panel, &PanelController::saveRequested, this,
                [&] { order << QStringLiteral("save after %1 writes").arg(line.written.size()); });

        // With no stored band, start writes nothing, so the rig's 5 is write 1. The click saves at
        // 1 and then makes write 2; the relay makes write 3 and then saves. The tick's write of 5
        // brings no third save.
        run(panel, line, rig, {"start", "rig band 5", "click 2", "relay 1", "tick"});
        QCOMPARE(order, (QStringList{"save after 1 writes", "save after 3 writes"}));
        QCOMPARE(rig.reads, 2); // start-up and the click
    }

    void failedRelayWriteLeavesTheRelay()
    {
        RecordingLine line;
        // The closed line makes the write itself fail. The relay's state may change only after a
        // successful write, or the panel would show a relay that never switched.
        line.open = false;
        PanelController panel(line);
        QSignalSpy saves(&panel, &PanelController::saveRequested);
        QString error;
        QVERIFY(!panel.clickRelay(4, &error));
        QCOMPARE(error, QStringLiteral("not open"));
        // Relays are numbered from 1 for the caller and stored from 0, so relay 4 is element 3.
        QVERIFY(!panel.state().relayOn[3]);
        QCOMPARE(saves.count(), 0);
        QCOMPARE(panel.statusText(), QStringLiteral("Relay 4 not switched: not open"));
    }

    // The preset's ten rows: each band's own frequency sends its number in
    // four bits, the most significant on relay 13, and lights its button.
    void yaesuPreset_data()
    {
        // The codes here read highest bit first, the reverse of the plain band codes in
        // steps_data(): number 5 is 0101 in this table and 1010 there.
        QTest::addColumn<double>("mhz");
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("lit");
        QTest::addColumn<QString>("status");
        QTest::newRow("160 m") << 1.84 << "0001" << 1 << "160 m";
        QTest::newRow("80 m") << 3.573 << "0010" << 2 << "80 m";
        QTest::newRow("40 m") << 7.074 << "0011" << 3 << "40 m";
        QTest::newRow("30 m") << 10.136 << "0100" << 4 << "30 m";
        QTest::newRow("20 m") << 14.074 << "0101" << 5 << "20 m";
        QTest::newRow("17 m") << 18.1 << "0110" << 6 << "17 m";
        QTest::newRow("15 m") << 21.074 << "0111" << 7 << "15 m";
        QTest::newRow("12 m") << 24.915 << "1000" << 8 << "12 m";
        QTest::newRow("10 m") << 28.074 << "1001" << 9 << "10 m";
        // The tenth row sends 8 + 2, so 1010, but lights no button, and the status text is then
        // what names the band.
        QTest::newRow("6 m") << 50.313 << "1010" << 0 << "6 m";
    }

    void yaesuPreset()
    {
        QFETCH(double, mhz);
        QFETCH(QString, code);
        RecordingLine line;
        PanelController panel(line);
        auto owned = std::make_unique<ScriptedRig>();
        ScriptedRig &rig = *owned;
        panel.setBandSource(std::move(owned));
        // Neither a stored band nor a band number is given, so the frequency alone must produce
        // the one code expected below.
        run(panel, line, rig, {"map yaesu", "start", QStringLiteral("rig freq %1").arg(mhz)});
        QCOMPARE(line.written, QStringList{code});
        QTEST(panel.band(), "lit");
        QTEST(panel.statusText(), "status");
        // This does not depend on the data row: the preset as a whole must draw no complaint from
        // the map's own check.
        QCOMPARE(BandMap::check(BandMap::yaesuBcd()), QStringList());
    }

    void statusLine_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("status");
        // With nothing to report the text is empty, so the other rows show the cases that put
        // something there.
        QTest::newRow("all well") << QStringList{"start"} << QString();
        QTest::newRow("held") << QStringList{"start", "rig ptt 1", "rig band 2"}
                              << QStringLiteral("80 m after transmit");
        // When the rig is lost the band stays where it was, here the stored 3, and the text names
        // that band by its wavelength.
        QTest::newRow("rig not connected") << QStringList{"stored 3", "start", "rig cat 0"}
                                           << QStringLiteral("Rig not connected: band held at 40 m");
        QTest::newRow("gone") << QStringList{"stored 3", "start", "gone"}
                              << QStringLiteral("Rigbus has gone: band held at 40 m");
        QTest::newRow("a row names itself")
            << QStringList{"map segments", "start", "rig freq 3.5"} << QStringLiteral("80 m CW");
        // The text names the waiting row although that row has no button, so it cannot be built
        // from heldBand(), which is 0 in this case.
        QTest::newRow("a row held") << QStringList{"map segments", "start", "rig ptt 1", "rig freq 51"}
                                    << QStringLiteral("6 m after transmit");
        // Here too the name has to come from the row, as no button is lit on 51 MHz.
        QTest::newRow("gone while on a row") << QStringList{"map segments", "start", "rig freq 51", "gone"}
                                             << QStringLiteral("Rigbus has gone: band held at 6 m");
    }

    void statusLine()
    {
        QFETCH(QStringList, steps);
        RecordingLine line;
        PanelController panel(line);
        auto owned = std::make_unique<ScriptedRig>();
        ScriptedRig &rig = *owned;
        panel.setBandSource(std::move(owned));
        // The steps play on the same kind of panel as in steps(), but only the text left after the
        // last one is compared, not those shown on the way.
        run(panel, line, rig, steps);
        QTEST(panel.statusText(), "status");
    }
};

// No widget is created here, so a main with a QCoreApplication is enough. The moc file is included
// below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestPanelController)
#include "tst_panelcontroller.moc"
