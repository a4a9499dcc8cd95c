// SPDX-License-Identifier: GPL-3.0-or-later
// Commands and events on a private bus: what each command stores, who is told, in which order,
// and what happens when a listener crashes or hangs.
#include "BusTest.h"
#include "Peer.h"
#include "RbMan.h"
#include "RbManListener.h"
#include "RigbusHold.h"
#include "RigbusService.h"
#include "Schema.h"

#include <QtTest>

#include <limits>

using namespace BusTest;
using namespace RigbusSchema;

// Sends commands through an RbMan held by this process and checks their effect from three sides:
// an EventRecorder in this process, Peer helper processes driven by text commands, and the bus
// signals gathered in m_signals. init() takes a hold for each test and cleanup() lets it go, while
// the bus and the signal subscriptions last for the whole run. Signals and the notes of peers may
// arrive after a command has returned, so fence() sends a marker event and waits for it before
// such lists are compared.
class tst_rigbus_events : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void everyCommand_data();
    void everyCommand();
    void withoutListenersCommandsStillStore();
    void repeatsRaiseAgainWritesRaiseNothing();
    void listenersInTurnNestedFirst();
    void handlerSeesTheNewValue();
    void onlyCurrentListenersAreTold();
    void crashingListener();
    void hungListener();

    // Stands among the test slots, but Qt Test runs only slots without parameters. The
    // subscriptions match any sender and path, so the filter is here: a signal counts when both
    // belong to the object now held, and is dropped while none is held.
    void signalSeen(const QDBusMessage &message)
    {
        if (m_rig.man && message.path() == m_rig.man->path() && message.service() == m_rig.man->service())
            m_signals << message.member();
    }

private:
    // Runs a command that raises RaiseUpdated after `action`, and waits until it has reached this
    // process (signal, in-process listener) and the peer: whatever arrived before it is what
    // `action` caused, in order.
    void fence(Peer *peer);

    std::unique_ptr<PrivateBus> m_bus;
    // Replaced for each test; signalSeen() reads it to decide which signals count.
    RigbusHold m_rig;
    QStringList m_signals;
};

void tst_rigbus_events::initTestCase()
{
    m_bus = std::make_unique<PrivateBus>();
    QVERIFY2(m_bus->start(), qPrintable(m_bus->errorString()));
    m_bus->useAsSessionBus();
    // Events as a passive watcher sees them, whichever object and server raised them.
    for (const Command &c : commands()) {
        // Empty service and path match any sender and object, which lets one subscription for each
        // event outlive the objects that the tests take and release.
        QVERIFY(Rigbus::bus().connect(QString(), QString(), Rigbus::manInterface(), QLatin1String(c.event),
                                      this, SLOT(signalSeen(QDBusMessage))));
    }
}

void tst_rigbus_events::init()
{
    m_rig = holdRigbus();
    QVERIFY2(m_rig, qPrintable(m_rig.errorText()));
    // Listeners are told before a command returns, so a slow listener lengthens the call. The
    // limit must leave room for that; hungListener() shortens it for a while and then sets it
    // back.
    m_rig.man->setTimeout(20000);
    // Cleared last, so signals that came in while the hold was being taken do not count for the
    // test.
    m_signals.clear();
}

void tst_rigbus_events::cleanup()
{
    // Assigning an empty hold releases this test's share before the next init() takes a new one.
    m_rig = RigbusHold();
}

void tst_rigbus_events::fence(Peer *peer)
{
    // The length is noted first so that a marker already in the list cannot satisfy the wait. With
    // two RaiseFreq signals still on their way, the list grows from 0 to 3 entries and is cut back
    // to the 2 that the test asks about.
    const qsizetype signalsBefore = m_signals.size();
    QVERIFY(m_rig.man->SetUpdated());
    QTRY_VERIFY(m_signals.size() > signalsBefore && m_signals.constLast() == QLatin1String("RaiseUpdated"));
    // The marker is taken out of m_signals but stays in the peer's notes and in an in-process
    // recorder, so callers list RaiseUpdated at the end of what they expect from those two.
    m_signals.removeLast();
    if (peer) {
        QVERIFY(
            peer->waitFor([&] { return peer->notes().contains(QStringLiteral("event P RaiseUpdated")); }));
        // Being the last note shows that nothing reached the peer after the marker. A failed check
        // leaves only fence(), not the test that called it; the test is still marked as failed.
        QCOMPARE(peer->notes().constLast(), QStringLiteral("event P RaiseUpdated"));
    }
}

void tst_rigbus_events::everyCommand_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QVariantList>("args");
    // Holds just the properties that the command changes, with their new values. An empty map
    // means that the command raises its event and leaves the record as it was.
    QTest::addColumn<QVariantMap>("stored");
    QTest::addColumn<QString>("event");
    // These helpers fix the type inside each QVariant, so a Long is passed and compared as a
    // 32-bit integer and a Double as a double.
    const auto l = [](qint32 v) { return QVariant::fromValue(v); };
    const auto d = [](double v) { return QVariant::fromValue(v); };
    const auto s = [](const char *v) { return QVariant(QString::fromUtf8(v)); };
    const auto row = [](const char *command, const QVariantList &args, const QVariantMap &stored,
                        const char *event) {
        QTest::newRow(command) << QString::fromLatin1(command) << args << stored
                               << QString::fromLatin1(event);
    };
    row("SetData", {l(11), l(-12), d(13.5), s("fourteen")},
        {{"NewlData1", l(11)}, {"NewlData2", l(-12)}, {"NewdData", d(13.5)}, {"NewsData", s("fourteen")}},
        "RaiseData");
    // Six characters are filled up with spaces to the fixed width of 12.
    row("SetCallSign", {s("DL1ABC")}, {{"NewCallSign", s("DL1ABC      ")}}, "RaiseCallSign");
    row("SetComment", {s("Hi")}, {{"NewComment", QVariant(QStringLiteral("Hi").leftJustified(30))}},
        "RaiseComment");
    row("SetVFO", {l(Rigbus::rblMemory)}, {{"NewVFO", l(2)}}, "RaiseVFO");
    row("SetSplit", {l(Rigbus::rblSplitOn)}, {{"NewSplit", l(1)}}, "RaiseSplit");
    // Twenty characters are cut to the first 12, A23456789012. SetSpot shares NewFreq, NewCallSign
    // and NewComment with the single commands SetFreq, SetCallSign and SetComment.
    row("SetSpot", {d(14.074), s("A2345678901234567890"), s("cq dx")},
        {{"NewFreq", d(14.074)},
         {"NewCallSign", s("A23456789012")},
         {"NewComment", QVariant(QStringLiteral("cq dx").leftJustified(30))}},
        "RaiseSpot");
    row("SetAeqB", {}, {}, "RaiseAeqB");
    row("SetTXFreq", {d(7.2)}, {{"NewTXFreq", d(7.2)}}, "RaiseTXFreq");
    row("SetStepOpFreq", {l(Rigbus::rblStepDown)}, {{"NewStepOpFreq", l(-1)}}, "RaiseStepOpFreq");
    row("ResetSMeter", {}, {}, "RaiseResetSMeter"); // SMeter (7 before) stays
    row("SetBand", {l(5)}, {{"NewBand", l(5)}}, "RaiseBand");
    row("SetUpdated", {}, {}, "RaiseUpdated");
    row("SetQuilloWindow", {l(Rigbus::rblMaximized)}, {{"NewQuilloWindow", l(2)}}, "RaiseQuilloWindow");
    // The arguments go into two fields in the order given: the shift first, then the direction,
    // here -1 for down.
    row("SetRPT", {l(600), l(Rigbus::rblRPTDown)}, {{"NewRPTOffset", l(600)}, {"NewRPT", l(-1)}}, "RaiseRPT");
    row("SetTuner", {l(Rigbus::rblTunerTuning)}, {{"NewTuner", l(2)}}, "RaiseTuner");
    row("SetPTT", {l(Rigbus::rblPTTTX)}, {{"NewPTT", l(1)}}, "RaisePTT");
    row("SetClarifier", {d(-1.25), l(7), l(1)},
        {{"NewClarOffset", d(-1.25)}, {"NewRXClar", l(7)}, {"NewTXClar", l(1)}}, "RaiseClarifier");
    row("SetDial", {l(Rigbus::rblDialLocked)}, {{"NewLockedDial", l(1)}}, "RaiseDial");
    row("UpDown", {l(-25)}, {{"NewStep", l(-25)}}, "RaiseUpDown");
    row("SetMemory", {l(99)}, {{"NewMemory", l(99)}}, "RaiseMemory");
    row("SetAutoMode", {l(1)}, {{"NewAutoMode", l(1)}}, "RaiseAutoMode");
    // Stored in Quillo itself; the other rows that store something use fields whose names begin
    // with New.
    row("SetQuillo", {l(Rigbus::rblQuilloOn)}, {{"Quillo", l(1)}}, "RaiseQuillo");
    row("Refresh", {}, {}, "RaiseRefresh");
    row("SetWindowState", {l(Rigbus::rblLastValue)}, {{"NewWindowState", l(3)}}, "RaiseWindowState");
    // This event has no Raise prefix, so code that derives the event name from the command name
    // would miss it.
    row("SetOK", {}, {}, "OK");
    row("SetVFOM", {}, {}, "RaiseVFOM");
    row("SetFreq", {d(14.2)}, {{"NewFreq", d(14.2)}}, "RaiseFreq");
    row("SetMode", {l(Rigbus::rblFSKU)}, {{"NewMode", l(9)}}, "RaiseMode");
    row("SetFilter", {l(Rigbus::rblHz6000)}, {{"NewFilter", l(4)}}, "RaiseFilter");
    row("SetMonitoring", {l(Rigbus::rblMonitoringOn)}, {{"NewMonitoring", l(1)}}, "RaiseMonitoring");
    // The largest 32-bit value must come back unchanged.
    row("SetDual", {l(std::numeric_limits<qint32>::max())},
        {{"NewDual", l(std::numeric_limits<qint32>::max())}}, "RaiseDual");
}

// Each command stores what it says, changes nothing else, and raises exactly its one event: to a
// listener in another process, to the caller's own listener, and once as a signal.
void tst_rigbus_events::everyCommand()
{
    QFETCH(QString, command);
    QFETCH(QVariantList, args);
    QFETCH(QVariantMap, stored);
    QFETCH(QString, event);

    Peer peer(*m_bus);
    QVERIFY(peer.start());
    // The peer needs its own connector before it can listen, and must be listening before the
    // command is sent; P is the name that its notes carry.
    QVERIFY(peer.send(QStringLiteral("connect")).startsWith(QLatin1String("ok")));
    QVERIFY(peer.send(QStringLiteral("listen P")).startsWith(QLatin1String("ok")));
    EventRecorder own;
    QVERIFY(m_rig.man->Advise(&own));
    // A value other than 0 makes it visible if ResetSMeter touches the property. It is written
    // before the snapshot, so it belongs to the expected state.
    QVERIFY(m_rig.man->putSMeter(7));
    const QVariantMap before = m_rig.man->properties().value();

    QVERIFY(m_rig.man->call(command, args));
    QCOMPARE(own.events, QStringList{event}); // all told before the call returned
    fence(&peer);
    QCOMPARE(m_signals, QStringList{event});
    QCOMPARE(peer.events(),
             (QStringList{QStringLiteral("event P ") + event, QStringLiteral("event P RaiseUpdated")}));

    QVariantMap expected = before;
    for (auto it = stored.cbegin(); it != stored.cend(); ++it) {
        // A misspelt name in the table fails here by name instead of slipping into the expected
        // map as an extra entry.
        QVERIFY2(expected.contains(it.key()), qPrintable(it.key()));
        expected.insert(it.key(), it.value());
    }
    // Comparing the whole record also catches a command that changes a field it does not list.
    QCOMPARE(m_rig.man->properties().value(), expected);
}

void tst_rigbus_events::withoutListenersCommandsStillStore()
{
    QVERIFY(m_rig.man->SetFreq(3.55));
    QVERIFY(m_rig.man->SetSpot(7.01, QStringLiteral("W1AW"), QString()));
    // Both commands store into NewFreq, so the 7.01 of SetSpot has replaced 3.55. The empty
    // comment becomes 30 spaces.
    QCOMPARE(m_rig.man->NewFreq().value(), 7.01);
    QCOMPARE(m_rig.man->NewCallSign().value(), QStringLiteral("W1AW        "));
    QCOMPARE(m_rig.man->NewComment().value(), QString(30, QLatin1Char(' ')));
}

void tst_rigbus_events::repeatsRaiseAgainWritesRaiseNothing()
{
    EventRecorder own;
    QVERIFY(m_rig.man->Advise(&own));
    // A command raises its event even when the value is unchanged, so two equal calls give two
    // events. The three property writes that follow give none, not even the one to NewFreq, the
    // field that SetFreq stores into.
    QVERIFY(m_rig.man->SetFreq(14.1));
    QVERIFY(m_rig.man->SetFreq(14.1));
    QVERIFY(m_rig.man->putNewFreq(14.1));
    QVERIFY(m_rig.man->putFreq(14.1));
    QVERIFY(m_rig.man->putBand(5));
    // No peer takes part, so only the marker's signal is awaited. The recorder keeps its
    // RaiseUpdated, which is why its expected list is one longer.
    fence(nullptr);
    QCOMPARE(m_signals, (QStringList{QStringLiteral("RaiseFreq"), QStringLiteral("RaiseFreq")}));
    QCOMPARE(own.events, (QStringList{QStringLiteral("RaiseFreq"), QStringLiteral("RaiseFreq"),
                                      QStringLiteral("RaiseUpdated")}));
}

// A is told first; its handler calls SetMode, whose event reaches everyone before B hears of the
// first one. Each listener writes down what it hears into sData, from inside its handler.
void tst_rigbus_events::listenersInTurnNestedFirst()
{
    Peer a(*m_bus), b(*m_bus);
    QVERIFY(a.start() && b.start());
    QVERIFY(a.send(QStringLiteral("connect")).startsWith(QLatin1String("ok")));
    QVERIFY(b.send(QStringLiteral("connect")).startsWith(QLatin1String("ok")));
    // Listeners are told in the order in which they registered, so A has to listen before B.
    QVERIFY(a.send(QStringLiteral("listen A log")).startsWith(QLatin1String("ok")));
    QVERIFY(b.send(QStringLiteral("listen B log")).startsWith(QLatin1String("ok")));
    QCOMPARE(a.send(QStringLiteral("on A RaiseFreq call SetMode 3")), QStringLiteral("ok"));

    QVERIFY(m_rig.man->SetFreq(21.3));
    // SetFreq reaches A, whose handler calls SetMode; A and B both hear RaiseMode, and then B
    // hears RaiseFreq. The log is complete here because SetFreq returns after the last listener
    // was told.
    QCOMPARE(m_rig.man->sData().value(), QStringLiteral("A:RaiseFreq;A:RaiseMode;B:RaiseMode;B:RaiseFreq;"));
    QCOMPARE(m_rig.man->NewMode().value(), 3);
    // The nested command succeeded although A had to answer RaiseMode while still inside its
    // RaiseFreq handler.
    QVERIFY2(a.waitForNote(QStringLiteral("called A RaiseFreq ok")), qPrintable(a.notes().join(u'|')));
}

void tst_rigbus_events::handlerSeesTheNewValue()
{
    // In another process...
    Peer peer(*m_bus);
    QVERIFY(peer.start());
    QVERIFY(peer.send(QStringLiteral("connect")).startsWith(QLatin1String("ok")));
    QVERIFY(peer.send(QStringLiteral("listen P")).startsWith(QLatin1String("ok")));
    QCOMPARE(peer.send(QStringLiteral("on P RaiseMode read NewMode")), QStringLiteral("ok"));
    QVERIFY(m_rig.man->SetMode(Rigbus::rblCWN));
    QVERIFY(peer.waitForNote(QStringLiteral("read P RaiseMode NewMode 3")));

    // ...and in the caller itself, whose handler runs while its own command is under way.
    EventRecorder own;
    QVariant seen;
    own.onEvent = [&](const QString &) {
        // A read that fails leaves an invalid QVariant, which cannot equal the expected 4. The
        // read must be answered while SetMode is still waiting for this handler to return.
        seen = m_rig.man->property(QStringLiteral("NewMode")).valueOr(QVariant());
    };
    QVERIFY(m_rig.man->Advise(&own));
    QVERIFY(m_rig.man->SetMode(Rigbus::rblAMW));
    QCOMPARE(seen, QVariant::fromValue(qint32(4)));
}

void tst_rigbus_events::onlyCurrentListenersAreTold()
{
    Peer peer(*m_bus);
    QVERIFY(peer.start());
    QVERIFY(peer.send(QStringLiteral("connect")).startsWith(QLatin1String("ok")));
    QVERIFY(m_rig.man->SetBand(1)); // before anyone listens
    QVERIFY(peer.send(QStringLiteral("listen P")).startsWith(QLatin1String("ok")));
    QVERIFY(m_rig.man->SetBand(2));
    // From here until the second listen the peer is connected but not a listener, so the event for
    // band 3 must pass it by.
    QCOMPARE(peer.send(QStringLiteral("unadvise P")), QStringLiteral("ok"));
    QVERIFY(m_rig.man->SetBand(3));
    QVERIFY(peer.send(QStringLiteral("listen P")).startsWith(QLatin1String("ok")));
    // A wrongly delivered event for band 1 or 3 would arrive before the marker, so one RaiseBand
    // ahead of it proves that only band 2 was told.
    fence(&peer);
    QCOMPARE(peer.events(),
             (QStringList{QStringLiteral("event P RaiseBand"), QStringLiteral("event P RaiseUpdated")}));
}

void tst_rigbus_events::crashingListener()
{
    Peer crasher(*m_bus), steady(*m_bus);
    QVERIFY(crasher.start() && steady.start());
    QVERIFY(crasher.send(QStringLiteral("connect")).startsWith(QLatin1String("ok")));
    QVERIFY(steady.send(QStringLiteral("connect")).startsWith(QLatin1String("ok")));
    QVERIFY(crasher.send(QStringLiteral("listen C")).startsWith(QLatin1String("ok")));
    QVERIFY(steady.send(QStringLiteral("listen S")).startsWith(QLatin1String("ok")));
    QCOMPARE(crasher.send(QStringLiteral("on C RaiseBand crash")), QStringLiteral("ok"));

    // The command must succeed although its first listener dies while being told; S, next in turn,
    // still gets the event.
    QVERIFY(m_rig.man->SetBand(4));
    QVERIFY(steady.waitForNote(QStringLiteral("event S RaiseBand")));
    QVERIFY(crasher.waitForExit());
    // Sent once the crashed process is gone, so the second event shows that the server carries on
    // without it.
    QVERIFY(m_rig.man->SetBand(5));
    QVERIFY(steady.waitFor([&] { return steady.events().count(QStringLiteral("event S RaiseBand")) == 2; }));
    QCOMPARE(m_rig.man->NewBand().value(), 5);
    // Three connectors existed before the crash: those of this process, the crasher and the steady
    // peer. The count is polled because the server may learn of the loss a little later.
    QTRY_COMPARE(connectorCount(), 2); // the crashed client's connector went with it
}

// A listener that stops answering is skipped after a short wait, and passed over by later events
// until it answers; meanwhile the server goes on serving everybody else.
void tst_rigbus_events::hungListener()
{
    Peer hung(*m_bus), steady(*m_bus), caller(*m_bus);
    QVERIFY(hung.start() && steady.start() && caller.start());
    for (Peer *p : {&hung, &steady, &caller})
        QVERIFY(p->send(QStringLiteral("connect")).startsWith(QLatin1String("ok")));
    QVERIFY(hung.send(QStringLiteral("listen H")).startsWith(QLatin1String("ok")));
    QVERIFY(steady.send(QStringLiteral("listen S")).startsWith(QLatin1String("ok")));
    QCOMPARE(hung.send(QStringLiteral("on H RaiseBand hang")), QStringLiteral("ok"));

    // Whole seconds plus one: a limit of 2500 ms would give 3 rounds.
    for (int round = 1; round <= RigbusService::SinkTimeoutMs / 1000 + 1; ++round) {
        // Posted without waiting for the reply, because the first of these calls stays open while
        // the server waits for the hung listener. The reply is collected further down with
        // answer().
        caller.post(QStringLiteral("call SetBand 6"));
        if (round == 1)
            QVERIFY(hung.waitForNote(QStringLiteral("event H RaiseBand"))); // and never comes back
        // While the server waits for the hung listener, it answers everyone else.
        m_rig.man->setTimeout(1000);
        // The posted command stores 6 in NewBand, while this write goes to Band, so the two cannot
        // disturb each other and both can be checked.
        QVERIFY(m_rig.man->putBand(round));
        QCOMPARE(m_rig.man->Band().value(), round);
        m_rig.man->setTimeout(20000);
        QCOMPARE(caller.answer(), QStringLiteral("ok"));
        QCOMPARE(caller.send(QStringLiteral("get NewBand")), QStringLiteral("ok 6"));
        QCOMPARE(caller.send(QStringLiteral("get Band")), QStringLiteral("ok %1").arg(round));
        // One event in each round: the listener behind the hung one in the order misses nothing
        // and hears nothing twice.
        QVERIFY(steady.waitFor([&] { return steady.events().size() == round; }));
    }
    // Passed over since it missed one: the next command does not wait for it at all.
    m_rig.man->setTimeout(RigbusService::SinkTimeoutMs / 2);
    QVERIFY(m_rig.man->SetBand(7));
    QCOMPARE(m_rig.man->NewBand().value(), 7);
    QVERIFY(steady.waitForNote(QStringLiteral("event S RaiseBand")));
}

QTEST_GUILESS_MAIN(tst_rigbus_events)
#include "tst_rigbus_events.moc"
