// SPDX-License-Identifier: GPL-3.0-or-later
// Connectors, references and event delivery of the hub, without a bus.
#include "EventDelivery.h"
#include "Hub.h"
#include "Names.h"

#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

using namespace RigbusSchema;

namespace {

// Two client identities shaped like the unique names a bus gives its connections. The hub takes
// them as plain strings, so one process can play both clients.
const QString A = QStringLiteral(":1.10");
const QString B = QStringLiteral(":1.11");

// Listeners that answer as a script says, a turn of the event loop later, like the bus does.
class ScriptedSinks : public SinkCaller
{
public:
    QHash<QString, Outcome> outcomes; // by sink path; Answered when absent
    QStringList told;                 // "path event", in order
    // Runs inside callSink, after the event is noted in told and before the answer is scheduled,
    // so a test can change the hub in the middle of a delivery.
    std::function<void(const RigMan::Sink &)> whileTelling;

    void callSink(const RigMan::Sink &sink, const QString &event, Done done) override
    {
        told << sink.path + QLatin1Char(' ') + event;
        if (whileTelling)
            whileTelling(sink);
        // Looked up at the time of the call, so a later change to outcomes does not alter an
        // answer already under way.
        const Outcome outcome = outcomes.value(sink.path, Outcome::Answered);
        // The lambda owns copies of the callback and the outcome, because it runs after callSink
        // has returned and its arguments may be gone.
        QTimer::singleShot(0, [done, outcome] { done(outcome); });
    }
};

// Runs one delivery to its end: starts it, then turns the event loop until the completion callback
// has set the flag. False means five seconds passed without completion.
bool deliver(RigbusHub &hub, quint64 man, const QString &event, SinkCaller &sinks)
{
    bool finished = false;
    // The callback may run before start returns, as it does when nobody listens, so the flag has
    // to be cleared before this call.
    EventDelivery::start(&hub, man, event, &sinks, [&finished] { finished = true; });
    return QTest::qWaitFor([&] { return finished; }, 5000);
}

} // namespace

class tst_rigbus_hub : public QObject
{
    Q_OBJECT
private slots:
    void connectorsShareOneObject();
    void lastConnectorLetsTheObjectGo();
    void keptObjectOutlivesTheConnectors();
    void the32768thConnectorIsRefused();
    void releaseWhatIsNotHeld_data();
    void releaseWhatIsNotHeld();
    void departingClientLosesEverything();
    void aCallHoldsTheObject();
    void listenersAreToldInTurn();
    void listenersComeAndGoDuringDelivery();
    void unresponsiveListeners_data();
    void unresponsiveListeners();
    void overdueListenerIsPassedOverUntilItAnswers();
    void objectLivesUntilTheLastListenerAnswered();
};

void tst_rigbus_hub::connectorsShareOneObject()
{
    RigbusHub hub;
    RigbusHub::Failure failure;
    // Zero stands for "no object". The object appears together with the first connector, not with
    // the first read of RbMan.
    QCOMPARE(hub.sharedMan(), 0u);
    const quint64 c1 = hub.createConnector(A, &failure);
    const quint64 c2 = hub.createConnector(B, &failure);
    const quint64 c3 = hub.createConnector(A, &failure);
    QVERIFY(c1 && c2 && c3 && c1 != c2 && c2 != c3);
    QCOMPARE(hub.connectorCount(), 3);

    // Besides returning the id, this read takes a reference to the object for the calling client,
    // to be given back with releaseMan or by dropClient.
    const quint64 man = hub.connectorRbMan(c1, A, &failure);
    QCOMPARE(man, hub.sharedMan());
    QCOMPARE(hub.connectorRbMan(c2, B, &failure), man);
    QCOMPARE(hub.connectorRbMan(c1, A, &failure), man);
    QCOMPARE(hub.connectorCount(), 3); // reading RbMan counts no connector

    // One of two connectors of a client goes: nothing anyone can see changes.
    QVERIFY(hub.releaseConnector(c3, A, &failure));
    QCOMPARE(hub.connectorCount(), 2);
    QCOMPARE(hub.sharedMan(), man);
}

void tst_rigbus_hub::lastConnectorLetsTheObjectGo()
{
    RigbusHub hub;
    RigbusHub::Failure failure;
    // Both spies exist before the first connector does, so their counts cover the whole life of
    // the object.
    QSignalSpy destroyed(&hub, &RigbusHub::manDestroyed);
    QSignalSpy idle(&hub, &RigbusHub::becameIdle);
    const quint64 c1 = hub.createConnector(A, &failure);
    const quint64 c2 = hub.createConnector(B, &failure);
    // Taken from the hub without connectorRbMan, so no client holds a reference and the two
    // connectors alone keep the object.
    const quint64 first = hub.sharedMan();
    // Band starts at 0, so a 7 marks this object and would show up below if it were used again.
    hub.man(first)->record().setValue(Field::Band, QVariant::fromValue(qint32(7)));

    QVERIFY(hub.releaseConnector(c1, A, &failure));
    QVERIFY(hub.releaseConnector(c2, B, &failure));
    QCOMPARE(hub.connectorCount(), 0);
    QCOMPARE(hub.sharedMan(), 0u);
    QCOMPARE(hub.man(first), nullptr);
    // One signal of each kind for two releases: a count of 2 would mean that the release of c1 had
    // already announced an end.
    QCOMPARE(destroyed.size(), 1);
    QCOMPARE(idle.size(), 1);

    hub.createConnector(A, &failure);
    // The id is not used again, so a stale id from the first object cannot reach its successor.
    QVERIFY(hub.sharedMan() != first);
    QCOMPARE(hub.man(hub.sharedMan())->record().value(Field::Band).toInt(), 0);
    // A fresh CallSign is twelve blanks, not an empty string: the record pads fixed-width text
    // from the start.
    QCOMPARE(hub.man(hub.sharedMan())->record().value(Field::CallSign).toString(),
             QString(12, QLatin1Char(' ')));
}

void tst_rigbus_hub::keptObjectOutlivesTheConnectors()
{
    RigbusHub hub;
    RigbusHub::Failure failure;
    const quint64 connector = hub.createConnector(A, &failure);
    // This reference belongs to client A, not to the connector it was read through, so it survives
    // the release of that connector.
    const quint64 kept = hub.connectorRbMan(connector, A, &failure);
    hub.man(kept)->record().setValue(Field::Band, QVariant::fromValue(qint32(5)));

    QVERIFY(hub.releaseConnector(connector, A, &failure));
    // The shared place is empty as soon as the last connector goes, even though the object itself
    // lives on.
    QCOMPARE(hub.sharedMan(), 0u);
    QVERIFY(hub.man(kept));
    QCOMPARE(hub.man(kept)->record().value(Field::Band).toInt(), 5);
    // Having no connectors is not enough to be idle: an object that somebody still holds counts
    // too.
    QVERIFY(!hub.isIdle());

    hub.createConnector(B, &failure);
    QVERIFY(hub.sharedMan() != kept); // never joined again
    QCOMPARE(hub.man(hub.sharedMan())->record().value(Field::Band).toInt(), 0);

    // A read RbMan once, so a single release takes away the last reference and destroys the
    // object.
    QVERIFY(hub.releaseMan(kept, A, &failure));
    QCOMPARE(hub.man(kept), nullptr);
}

void tst_rigbus_hub::the32768thConnectorIsRefused()
{
    RigbusHub hub;
    RigbusHub::Failure failure;
    // Remembers one valid id so that room can be made again after the refusal.
    quint64 last = 0;
    for (int i = 0; i < RigbusHub::MaxConnectors; ++i) {
        last = hub.createConnector(A, &failure);
        QVERIFY(last);
    }
    const quint64 shared = hub.sharedMan();
    // Written as a number, not as MaxConnectors, so that a changed constant fails here. 32767 is
    // the largest signed 16-bit value.
    QCOMPARE(hub.connectorCount(), 32767);

    // The limit holds for the hub as a whole: B has no connector yet and is refused because A has
    // them all.
    QCOMPARE(hub.createConnector(B, &failure), 0u);
    QCOMPARE(failure.name, QLatin1String(RigbusErrors::Overflow));
    // A refusal must leave no trace: neither the count nor the shared object changes.
    QCOMPARE(hub.connectorCount(), 32767);
    QCOMPARE(hub.sharedMan(), shared);

    QVERIFY(hub.releaseConnector(last, A, &failure));
    QVERIFY(hub.createConnector(B, &failure));
    QCOMPARE(hub.connectorCount(), 32767);

    // A now has 32766 connectors and B has one. Dropping A leaves 1, and that one is enough to
    // keep the same shared object.
    hub.dropClient(A);
    QCOMPARE(hub.connectorCount(), 1);
    QCOMPARE(hub.sharedMan(), shared);
}

// The first word of each value picks the kind of thing released, the last word the way in which
// the release is wrong. The test takes both apart again, so new rows have to keep this form.
void tst_rigbus_hub::releaseWhatIsNotHeld_data()
{
    QTest::addColumn<QString>("what");
    QTest::newRow("connector released twice") << QStringLiteral("connector twice");
    QTest::newRow("connector of another client") << QStringLiteral("connector other");
    QTest::newRow("connector that never was") << QStringLiteral("connector unknown");
    QTest::newRow("object released twice") << QStringLiteral("man twice");
    QTest::newRow("object never taken") << QStringLiteral("man other");
    QTest::newRow("object that never was") << QStringLiteral("man unknown");
}

void tst_rigbus_hub::releaseWhatIsNotHeld()
{
    QFETCH(QString, what);
    RigbusHub hub;
    RigbusHub::Failure failure;
    const quint64 keep = hub.createConnector(B, &failure); // keeps the shared object for the checks below
    const quint64 connector = hub.createConnector(A, &failure);
    const quint64 man = hub.connectorRbMan(connector, A, &failure);
    const bool onConnector = what.startsWith(QLatin1String("connector"));
    // Gives both kinds one signature, so the same checks run for connectors and objects.
    const auto release = [&](quint64 id, const QString &client) {
        return onConnector ? hub.releaseConnector(id, client, &failure)
                           : hub.releaseMan(id, client, &failure);
    };
    // 999 plays an id that was never handed out. In the other rows the id is real, and only the
    // client or the repetition is wrong.
    const quint64 id = what.endsWith(QLatin1String("unknown")) ? 999 : onConnector ? connector : man;

    // The first release has to succeed, otherwise the failure below would not be due to the
    // repetition.
    if (what.endsWith(QLatin1String("twice")))
        QVERIFY(release(id, A));
    // In the "man other" row B owns a connector but never read RbMan, so it has no reference to
    // give back: owning a connector does not count as holding the object.
    QVERIFY(!release(id, what.endsWith(QLatin1String("other")) ? B : A));
    QCOMPARE(failure.name, QLatin1String(RigbusErrors::NotHeld));
    QVERIFY(hub.hasConnector(keep));
    // Two connectors were made. Only "connector twice" gives one back before failing, leaving 1.
    // After "man twice" both remain, because a reference to the object is no connector.
    QCOMPARE(hub.connectorCount(), what == QLatin1String("connector twice") ? 1 : 2);
    QVERIFY(hub.man(hub.sharedMan()));
}

void tst_rigbus_hub::departingClientLosesEverything()
{
    RigbusHub hub;
    RigbusHub::Failure failure;
    QSignalSpy idle(&hub, &RigbusHub::becameIdle);
    const quint64 c1 = hub.createConnector(A, &failure);
    hub.createConnector(A, &failure);
    const quint64 man = hub.connectorRbMan(c1, A, &failure);
    // A second read by the same client gives it a second reference. If dropClient removed just
    // one, the object would still be there after B has gone.
    hub.connectorRbMan(c1, A, &failure);
    hub.man(man)->advise(A, QStringLiteral("/a"));
    const quint64 other = hub.createConnector(B, &failure);
    // advise returns the cookie under which the object keeps this listener; it identifies B's
    // listener after A's is removed.
    const quint32 bSink = hub.man(man)->advise(B, QStringLiteral("/b"));

    hub.dropClient(A);
    QCOMPARE(hub.connectorCount(), 1);
    // A's listener is gone, and B's keeps the cookie it was given.
    QCOMPARE(hub.man(man)->cookies(), QList<quint32>{bSink});
    QVERIFY(hub.releaseConnector(other, B, &failure));
    QCOMPARE(hub.man(man), nullptr); // A's two references went with A
    QVERIFY(hub.isIdle());
    // The hub became idle when B let go, not when A was dropped, since B's connector was still
    // there then.
    QCOMPARE(idle.size(), 1);

    hub.dropClient(B); // nothing left to lose, no second idle notice
    QCOMPARE(idle.size(), 1);
}

void tst_rigbus_hub::aCallHoldsTheObject()
{
    RigbusHub hub;
    RigbusHub::Failure failure;
    const quint64 connector = hub.createConnector(A, &failure);
    const quint64 man = hub.sharedMan();
    // A hold names no client, so it is counted apart from references and connectors. It has to be
    // paired with unhold.
    hub.hold(man);
    QVERIFY(hub.releaseConnector(connector, A, &failure));
    QVERIFY(hub.man(man));
    QVERIFY(!hub.isIdle());
    hub.unhold(man);
    // With the connector gone, the hold was the last thing keeping the object, so unhold itself
    // destroys it before returning.
    QCOMPARE(hub.man(man), nullptr);
    QVERIFY(hub.isIdle());
}

void tst_rigbus_hub::listenersAreToldInTurn()
{
    RigbusHub hub;
    RigbusHub::Failure failure;
    hub.createConnector(A, &failure);
    const quint64 man = hub.sharedMan();
    // The clients alternate, so the comparison below shows that listeners are told in the order
    // they connected and are not grouped by client.
    hub.man(man)->advise(A, QStringLiteral("/1"));
    hub.man(man)->advise(B, QStringLiteral("/2"));
    hub.man(man)->advise(A, QStringLiteral("/3"));
    ScriptedSinks sinks;
    QVERIFY(deliver(hub, man, QStringLiteral("RaiseFreq"), sinks));
    QCOMPARE(sinks.told, (QStringList{QStringLiteral("/1 RaiseFreq"), QStringLiteral("/2 RaiseFreq"),
                                      QStringLiteral("/3 RaiseFreq")}));

    // With nobody listening, delivery is over at once.
    RigbusHub quiet;
    // A hub of its own whose object has no listeners; sinks is passed but not called.
    quiet.createConnector(A, &failure);
    bool finished = false;
    EventDelivery::start(&quiet, quiet.sharedMan(), QStringLiteral("RaiseBand"), &sinks,
                         [&] { finished = true; });
    // Checked without a turn of the event loop in between, so the callback must have run inside
    // start.
    QVERIFY(finished);
}

void tst_rigbus_hub::listenersComeAndGoDuringDelivery()
{
    RigbusHub hub;
    RigbusHub::Failure failure;
    hub.createConnector(A, &failure);
    const quint64 man = hub.sharedMan();
    // The pointer stays valid throughout, because the connector made above is never released.
    RigMan *object = hub.man(man);
    object->advise(A, QStringLiteral("/1"));
    const quint32 second = object->advise(B, QStringLiteral("/2"));
    ScriptedSinks sinks;
    // While /1 is told, /2 disconnects and /late connects: neither hears this event.
    sinks.whileTelling = [&](const RigMan::Sink &sink) {
        if (sink.path == QLatin1String("/1")) {
            // The delivery is already running here, so it must check at /2's turn that the
            // listener is still connected and must not take in one that was added after the start.
            QVERIFY(object->unadvise(second, B));
            object->advise(A, QStringLiteral("/late"));
        }
    };
    QVERIFY(deliver(hub, man, QStringLiteral("RaiseMode"), sinks));
    QCOMPARE(sinks.told, QStringList{QStringLiteral("/1 RaiseMode")});

    // Without this the second delivery would try to disconnect /2 again, which fails because it
    // has already gone.
    sinks.whileTelling = nullptr;
    sinks.told.clear();
    QVERIFY(deliver(hub, man, QStringLiteral("RaiseMode"), sinks));
    QCOMPARE(sinks.told, (QStringList{QStringLiteral("/1 RaiseMode"), QStringLiteral("/late RaiseMode")}));
}

void tst_rigbus_hub::unresponsiveListeners_data()
{
    // The enum travels as an int, so it need not be registered as a meta type for the test table.
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QStringList>("toldOnThirdEvent");
    // The order matters: /odd connects first, so it comes first when both are told.
    const QStringList both{QStringLiteral("/odd RaiseBand"), QStringLiteral("/good RaiseBand")};
    const QStringList goodOnly{QStringLiteral("/good RaiseBand")};
    QTest::newRow("failing is skipped, kept") << int(SinkCaller::Outcome::Failed) << both;
    QTest::newRow("never answering is dropped") << int(SinkCaller::Outcome::TimedOut) << goodOnly;
    QTest::newRow("gone is dropped") << int(SinkCaller::Outcome::Gone) << goodOnly;
}

void tst_rigbus_hub::unresponsiveListeners()
{
    QFETCH(int, outcome);
    QFETCH(QStringList, toldOnThirdEvent);
    RigbusHub hub;
    RigbusHub::Failure failure;
    hub.createConnector(A, &failure);
    const quint64 man = hub.sharedMan();
    // Placed before /good, so /good is reached only once the hub has dealt with /odd's outcome.
    hub.man(man)->advise(A, QStringLiteral("/odd"));
    hub.man(man)->advise(B, QStringLiteral("/good"));
    ScriptedSinks sinks;
    sinks.outcomes.insert(QStringLiteral("/odd"), SinkCaller::Outcome(outcome));

    QVERIFY(deliver(hub, man, QStringLiteral("RaiseBand"), sinks));
    QVERIFY(sinks.told.contains(QStringLiteral("/good RaiseBand"))); // the ones after it are still told
    QVERIFY(deliver(hub, man, QStringLiteral("RaiseBand"), sinks));
    // Two events have passed, so a listener that is to be dropped has been dropped by now. The
    // third event is compared alone: with TimedOut only /good is told, with Failed both are.
    sinks.told.clear();
    QVERIFY(deliver(hub, man, QStringLiteral("RaiseBand"), sinks));
    QCOMPARE(sinks.told, toldOnThirdEvent);
}

// A listener that lets the wait pass holds up that one event only: later events go past it without
// waiting, and it is told again once its late answer has come.
void tst_rigbus_hub::overdueListenerIsPassedOverUntilItAnswers()
{
    RigbusHub hub;
    RigbusHub::Failure failure;
    hub.createConnector(A, &failure);
    const quint64 man = hub.sharedMan();
    hub.man(man)->advise(A, QStringLiteral("/slow"));
    hub.man(man)->advise(B, QStringLiteral("/good"));

    // Keeps the callback of /slow instead of answering, so the test decides when and how it
    // answers. Other listeners go through the scripted base class.
    class SlowSinks : public ScriptedSinks
    {
    public:
        Done held;
        void callSink(const RigMan::Sink &sink, const QString &event, Done done) override
        {
            if (sink.path == QLatin1String("/slow")) {
                told << sink.path + QLatin1Char(' ') + event;
                // There is room for one callback: another call to /slow replaces it.
                held = std::move(done);
                return;
            }
            ScriptedSinks::callSink(sink, event, std::move(done));
        }
    } sinks;
    const int waitMs = 100;
    // Like deliver, but with a wait of 100 ms for a silent listener, so /slow becomes overdue
    // quickly.
    const auto deliverWithin = [&](const QString &event) {
        bool finished = false;
        EventDelivery::start(
            &hub, man, event, &sinks, [&finished] { finished = true; }, waitMs);
        return QTest::qWaitFor([&] { return finished; }, 5000);
    };

    QVERIFY(deliverWithin(QStringLiteral("RaiseBand")));
    QCOMPARE(sinks.told, (QStringList{QStringLiteral("/slow RaiseBand"), QStringLiteral("/good RaiseBand")}));
    // Cookies count up from 1 in order of connection: /slow has 1 and /good has 2.
    QVERIFY(hub.man(man)->sink(1)->overdue);

    sinks.told.clear();
    bool finished = false;
    // The wait of 60000 ms is far longer than the 5000 ms the test allows, so finishing in time
    // proves that /slow was not waited for.
    EventDelivery::start(
        &hub, man, QStringLiteral("RaiseMode"), &sinks, [&finished] { finished = true; }, 60000);
    QTRY_VERIFY_WITH_TIMEOUT(finished, 5000); // a wait for /slow would take a minute
    QCOMPARE(sinks.told, QStringList{QStringLiteral("/good RaiseMode")});

    // The delivery this answers has long ended. The callback must still work then, and it clears
    // the overdue mark at once, without a turn of the event loop.
    sinks.held(SinkCaller::Outcome::Answered);
    QVERIFY(!hub.man(man)->sink(1)->overdue);
    sinks.told.clear();
    sinks.held = nullptr;
    // The completion callback does nothing, because the end of this delivery shows in the list of
    // cookies.
    EventDelivery::start(
        &hub, man, QStringLiteral("RaiseFreq"), &sinks, [] {}, 60000);
    // Compared straight after start: the first listener is called before start returns, and /good
    // is not told until /slow has answered or its wait is over.
    QCOMPARE(sinks.told, QStringList{QStringLiteral("/slow RaiseFreq")});
    sinks.held(SinkCaller::Outcome::TimedOut); // and never answers that one: dropped
    QTRY_COMPARE(hub.man(man)->cookies(), QList<quint32>{2});
}

void tst_rigbus_hub::objectLivesUntilTheLastListenerAnswered()
{
    RigbusHub hub;
    RigbusHub::Failure failure;
    const quint64 connector = hub.createConnector(A, &failure);
    const quint64 man = hub.sharedMan();
    hub.man(man)->advise(A, QStringLiteral("/1"));
    hub.man(man)->advise(A, QStringLiteral("/2"));
    ScriptedSinks sinks;
    // The first listener lets go of the last reference while it is being told.
    sinks.whileTelling = [&](const RigMan::Sink &sink) {
        if (sink.path == QLatin1String("/1"))
            QVERIFY(hub.releaseConnector(connector, A, &failure));
    };
    bool objectAliveAtTheEnd = false;
    bool finished = false;
    EventDelivery::start(&hub, man, QStringLiteral("RaiseTuner"), &sinks, [&] {
        // Together with the null check below this fixes the order: the delivery holds the object
        // until its completion callback has run and lets go afterwards.
        objectAliveAtTheEnd = hub.man(man) != nullptr;
        finished = true;
    });
    QTRY_VERIFY(finished);
    QVERIFY(objectAliveAtTheEnd);
    // /2 is still told although the object lost its last connector while /1 was being called.
    QCOMPARE(sinks.told.size(), 2);
    QCOMPARE(hub.man(man), nullptr);
    QVERIFY(hub.isIdle());
}

// The tests need an event loop for their timers but no display, so a core application is enough.
QTEST_GUILESS_MAIN(tst_rigbus_hub)
#include "tst_rigbus_hub.moc"
