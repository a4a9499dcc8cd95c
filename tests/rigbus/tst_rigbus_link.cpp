// SPDX-License-Identifier: GPL-3.0-or-later
// Connectors, the shared object and the server's lifetime, on a private bus with activation from
// the build tree and clients in processes of their own.
#include "BusTest.h"
#include "Names.h"
#include "Peer.h"
#include "RbConnector.h"
#include "RbMan.h"
#include "Schema.h"
#include "StopProcess.h"

#include <QDBusServiceWatcher>
#include <QtTest>

#include <csignal>
#include <limits>

using namespace BusTest;
using namespace RigbusSchema;

// The tests share one private bus, and the server on it may live from one test into the next. What
// a test takes it must give back, or init of the next one waits in vain.
class tst_rigbus_link : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void firstRequestStartsTheServerForEveryone();
    void newObjectHoldsTheDefaults();
    void propertyRoundTrip_data();
    void propertyRoundTrip();
    void typedAccessors();
    void twoProcessesShareOneObject();
    void oneClientManyConnectors();
    void lastConnectorGoneGivesAFreshObject();
    void keptObjectWorksButIsNoLongerShared();
    void killedClientLosesItsReferences();
    void serverEndsWhenUnusedAndComesBackFresh();
    void badCalls_data();
    void badCalls();
    void queryInterface_data();
    void queryInterface();
    void releasedProxyReportsIt();
    void hungServerCannotFreezeAClient();
    void the32768thConnectorIsRefused();
    void serverEndsCleanlyAfterABusyLife();

private:
    // Owned by the test object, so the bus lasts until the last test is over.
    std::unique_ptr<PrivateBus> m_bus;
};

void tst_rigbus_link::initTestCase()
{
    // The order matters: the bus must run and be set as the session bus before Rigbus::bus() is
    // first used, so that the connection checked at the end is one to the private bus.
    m_bus = std::make_unique<PrivateBus>();
    QVERIFY2(m_bus->start(), qPrintable(m_bus->errorString()));
    m_bus->useAsSessionBus();
    QVERIFY(Rigbus::bus().isConnected());
}

// Asks for an owner first and for the count only if there is one. It polls because the server may
// need a moment to notice that clients of the previous test have gone.
void tst_rigbus_link::init()
{
    // Every test starts with nobody holding anything (a server may or may not be running).
    QTRY_VERIFY_WITH_TIMEOUT(serverOwner().isEmpty() || connectorCount() == 0, 10000);
}

void tst_rigbus_link::firstRequestStartsTheServerForEveryone()
{
    // A server left from an earlier test would answer the request below, and starting on demand
    // would go untested.
    QTRY_VERIFY_WITH_TIMEOUT(serverOwner().isEmpty(), 10000);
    auto connector = RbConnector::create();
    QVERIFY2(connector, qPrintable(connector.error().message()));
    const QString server = serverOwner();
    QVERIFY(!server.isEmpty());
    // The proxy is tied to this one server process, not to the well-known name that a later server
    // could take over.
    QCOMPARE((*connector)->service(), server);

    // Runs in a process of its own and takes its orders as lines of text, so the server sees a
    // second client.
    Peer peer(*m_bus);
    QVERIFY(peer.start());
    QVERIFY(peer.send(QStringLiteral("connect")).startsWith(QLatin1String("ok")));
    QCOMPARE(serverOwner(), server); // no second copy
    // One connector from this process and one from the peer.
    QCOMPARE(connectorCount(), 2);
}

void tst_rigbus_link::newObjectHoldsTheDefaults()
{
    auto connector = RbConnector::create();
    QVERIFY(connector);
    auto man = (*connector)->rbMan();
    QVERIFY(man);
    auto all = (*man)->properties();
    QVERIFY2(all, qPrintable(all.error().message()));
    // The number is compared too, because the loop below looks up just the names in the schema and
    // would not notice an extra property.
    QCOMPARE(all->size(), PropertyCount);
    for (const Property &p : properties()) {
        const QVariant value = all->value(QLatin1String(p.name));
        switch (p.type) {
        case Type::Long:
            QCOMPARE(value, QVariant::fromValue(qint32(0)));
            break;
        case Type::Double:
            QCOMPARE(value, QVariant::fromValue(0.0));
            break;
        case Type::Text:
            // Text starts as blanks up to its fixed width: twelve for CallSign, thirty for
            // Comment. With a width of 0 this expression gives an empty string.
            QCOMPARE(value, QVariant(QString(p.fixedWidth, QLatin1Char(' '))));
            break;
        }
    }
}

// Each row gives the value written and the value expected back; they differ where a fixed width
// pads or cuts the text.
void tst_rigbus_link::propertyRoundTrip_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QVariant>("written");
    QTest::addColumn<QVariant>("read");
    // These helpers fix the exact type in the variant. The server does not convert: an int sent
    // for a Double property is refused.
    const auto l = [](qint32 v) { return QVariant::fromValue(v); };
    const auto d = [](double v) { return QVariant::fromValue(v); };
    const auto s = [](const QString &v) { return QVariant(v); };
    QTest::newRow("Band 5") << "Band" << l(5) << l(5);
    // Numbers are stored as given: a Band of 42 is neither refused nor brought into range.
    QTest::newRow("Band out of range") << "Band" << l(42) << l(42);
    QTest::newRow("RPT 7") << "RPT" << l(7) << l(7);
    QTest::newRow("Mode -5") << "Mode" << l(-5) << l(-5);
    QTest::newRow("Long min") << "NewMemory" << l(std::numeric_limits<qint32>::min())
                              << l(std::numeric_limits<qint32>::min());
    QTest::newRow("Long max") << "lData2" << l(std::numeric_limits<qint32>::max())
                              << l(std::numeric_limits<qint32>::max());
    QTest::newRow("negative Freq") << "Freq" << d(-7.1) << d(-7.1);
    QTest::newRow("largest double") << "TXFreq" << d(std::numeric_limits<double>::max())
                                    << d(std::numeric_limits<double>::max());
    QTest::newRow("infinity") << "dData" << d(-std::numeric_limits<double>::infinity())
                              << d(-std::numeric_limits<double>::infinity());
    // Shorter than the width of 12: two letters and ten blanks come back.
    QTest::newRow("CallSign AB") << "CallSign" << s(QStringLiteral("AB"))
                                 << s(QStringLiteral("AB          "));
    // Longer than the width: of fifteen characters the first twelve stay and JKL is lost, without
    // an error.
    QTest::newRow("CallSign of 15") << "NewCallSign" << s(QStringLiteral("DL1ABCDEFGHIJKL"))
                                    << s(QStringLiteral("DL1ABCDEFGHI"));
    // Exactly as long as the width (26 letters and 4 digits), so nothing is added or cut.
    QTest::newRow("Comment of 30") << "Comment" << s(QStringLiteral("abcdefghijklmnopqrstuvwxyz0123"))
                                   << s(QStringLiteral("abcdefghijklmnopqrstuvwxyz0123"));
    // 4 << 20 is 4194304 characters. The whole text crosses the bus, and the record keeps the
    // first 30.
    QTest::newRow("Comment of megabytes")
        << "NewComment" << s(QString(4 << 20, QLatin1Char('c'))) << s(QString(30, QLatin1Char('c')));
    // sData has no fixed width, so all 4194304 characters must come back.
    QTest::newRow("sData of megabytes")
        << "sData" << s(QString(4 << 20, QLatin1Char('s'))) << s(QString(4 << 20, QLatin1Char('s')));
    QTest::newRow("Transceiver in Unicode") << "Transceiver" << s(QStringLiteral("IC-7300 «Ω» \U0001F4E1"))
                                            << s(QStringLiteral("IC-7300 «Ω» \U0001F4E1"));
    // The width counts code points, not QChars. This character takes two QChars, so 14 of them are
    // 28 units and the 12 that stay are 24. Cutting after 12 units would leave just 6.
    QTest::newRow("CallSign in Unicode") << "CallSign" << s(QStringLiteral("\U0001F4E1").repeated(14))
                                         << s(QStringLiteral("\U0001F4E1").repeated(12));
}

void tst_rigbus_link::propertyRoundTrip()
{
    QFETCH(QString, name);
    QFETCH(QVariant, written);
    QFETCH(QVariant, read);
    auto connector = RbConnector::create();
    QVERIFY(connector);
    auto man = (*connector)->rbMan();
    QVERIFY(man);
    // Writes and reads by name through the generic calls; typedAccessors covers the named ones.
    auto done = (*man)->setProperty(name, written);
    QVERIFY2(done, qPrintable(done.error().message()));
    auto value = (*man)->property(name);
    QVERIFY2(value, qPrintable(value.error().message()));
    QCOMPARE(*value, read);
}

void tst_rigbus_link::typedAccessors()
{
    auto connector = RbConnector::create();
    QVERIFY(connector);
    // The result holds a unique_ptr, which cannot be copied, so the result is moved from to take
    // the proxy out.
    auto man = std::move((*connector)->rbMan()).value();
    QVERIFY(man->putBand(9));
    QVERIFY(man->putNewFreq(14.074));
    QVERIFY(man->putCallSign(QStringLiteral("DK0XYZ")));
    QCOMPARE(man->Band().value(), 9);
    QCOMPARE(man->NewFreq().value(), 14.074);
    QCOMPARE(man->Freq().value(), 0.0); // the counterpart stays
    // Six characters were written, so six blanks fill up the width of twelve.
    QCOMPARE(man->CallSign().value(), QStringLiteral("DK0XYZ      "));
    QCOMPARE(man->Comment().value(), QString(30, QLatin1Char(' ')));
}

void tst_rigbus_link::twoProcessesShareOneObject()
{
    Peer a(*m_bus), b(*m_bus);
    QVERIFY(a.start() && b.start());
    const QString fromA = a.send(QStringLiteral("connect"));
    const QString fromB = b.send(QStringLiteral("connect"));
    QVERIFY2(fromA.startsWith(QLatin1String("ok")), qPrintable(fromA));
    // section with a start of 2 takes everything from the third word on, which is where the peer
    // puts the object's path.
    QCOMPARE(fromA.section(QLatin1Char(' '), 2), fromB.section(QLatin1Char(' '), 2)); // the same RbMan
    // The answer gives the number of connectors and then the shared path: 2, one for each process.
    QCOMPARE(a.send(QStringLiteral("count")), QStringLiteral("ok 2 ") + fromA.section(QLatin1Char(' '), 2));

    QCOMPARE(a.send(QStringLiteral("set Band 7")), QStringLiteral("ok"));
    QCOMPARE(a.send(QStringLiteral("set Transceiver FT-991A")), QStringLiteral("ok"));
    // B reads what A wrote, so both work on one record in the server and not on copies of their
    // own.
    QCOMPARE(b.send(QStringLiteral("get Band")), QStringLiteral("ok 7"));
    QCOMPARE(b.send(QStringLiteral("get Transceiver")), QStringLiteral("ok FT-991A"));
}

void tst_rigbus_link::oneClientManyConnectors()
{
    auto first = RbConnector::create();
    auto second = RbConnector::create();
    QVERIFY(first && second);
    QCOMPARE(connectorCount(), 2);
    QStringList paths;
    std::vector<std::unique_ptr<RbMan>> men;
    // Odd rounds read through the first connector and even rounds through the second, 25 proxies
    // from each.
    for (int i = 0; i < 50; ++i) {
        auto man = (i % 2 ? *first : *second)->rbMan();
        QVERIFY(man);
        paths << (*man)->path();
        men.push_back(std::move(man).value());
    }
    paths.removeDuplicates();
    QCOMPARE(paths.size(), 1);
    // Fifty proxies later the count is still 2: a read of RbMan takes a reference and makes no
    // connector.
    QCOMPARE(connectorCount(), 2);
    QCOMPARE(sharedMan(), paths.constFirst());

    // The front proxy came from the second connector (round 0) and the back one from the first
    // (round 49). Writing through one and reading through the other shows that they share the
    // value.
    QVERIFY(men.front()->putBand(3));
    QVERIFY((*second)->Release());
    QCOMPARE(connectorCount(), 1);
    QCOMPARE(men.back()->Band().value(), 3);
    // One connector is left, and that is enough for the object to stay the shared one.
    QCOMPARE(sharedMan(), paths.constFirst());
}

void tst_rigbus_link::lastConnectorGoneGivesAFreshObject()
{
    QString oldPath;
    {
        auto connector = RbConnector::create();
        QVERIFY(connector);
        auto man = std::move((*connector)->rbMan()).value();
        QVERIFY(man->putBand(7));
        QVERIFY(man->putCallSign(QStringLiteral("OLD")));
        oldPath = man->path();
        // Released by hand and checked, not left to the destructors, so the state of the server
        // can be compared right after the block without polling.
        QVERIFY(man->Release());
        QVERIFY((*connector)->Release());
    }
    // A D-Bus object path cannot be empty, so "/" stands for "no shared object".
    QCOMPARE(sharedMan(), QStringLiteral("/"));
    auto connector = RbConnector::create();
    QVERIFY(connector);
    auto man = std::move((*connector)->rbMan()).value();
    // A new path as well as new contents: a client that kept the old path gets an error instead of
    // somebody else's object.
    QVERIFY(man->path() != oldPath);
    QCOMPARE(man->Band().value(), 0);
    QCOMPARE(man->CallSign().value(), QString(12, QLatin1Char(' ')));
    // The old object is gone for good.
    const QDBusMessage reply = call(oldPath, Rigbus::manInterface(), QStringLiteral("SetAeqB"));
    QCOMPARE(reply.errorName(), QStringLiteral("org.freedesktop.DBus.Error.UnknownObject"));
}

void tst_rigbus_link::keptObjectWorksButIsNoLongerShared()
{
    Peer keeper(*m_bus);
    QVERIFY(keeper.start());
    const QString answer = keeper.send(QStringLiteral("connect"));
    // Remembered so that the path of the next shared object can be told apart from this one.
    const QString keptPath = answer.section(QLatin1Char(' '), 2);
    QCOMPARE(keeper.send(QStringLiteral("set Band 9")), QStringLiteral("ok"));
    QCOMPARE(keeper.send(QStringLiteral("release-connector")), QStringLiteral("ok"));
    // No connector is left anywhere, yet the object goes on serving the keeper, which holds a
    // reference to it.
    QCOMPARE(connectorCount(), 0);
    QCOMPARE(keeper.send(QStringLiteral("get Band")), QStringLiteral("ok 9"));

    auto connector = RbConnector::create();
    QVERIFY(connector);
    auto man = std::move((*connector)->rbMan()).value();
    QVERIFY(man->path() != keptPath);
    QCOMPARE(man->Band().value(), 0);
    QVERIFY(man->putBand(2));
    QCOMPARE(keeper.send(QStringLiteral("get Band")), QStringLiteral("ok 9")); // never joined again
    QCOMPARE(keeper.send(QStringLiteral("set Band 4")), QStringLiteral("ok"));
    // Separate in both directions: the keeper's 4 did not reach the new object, just as the 2
    // written here did not reach the kept one.
    QCOMPARE(man->Band().value(), 2);
}

void tst_rigbus_link::killedClientLosesItsReferences()
{
    Peer victim(*m_bus);
    QVERIFY(victim.start());
    // The victim gathers everything a client can leave behind: two connectors, a reference to the
    // object and a listener.
    QVERIFY(victim.send(QStringLiteral("connect")).startsWith(QLatin1String("ok")));
    QVERIFY(victim.send(QStringLiteral("connector")).startsWith(QLatin1String("ok")));
    QVERIFY(victim.send(QStringLiteral("listen L")).startsWith(QLatin1String("ok")));
    QCOMPARE(connectorCount(), 2);
    // Read before the kill, because sharedMan answers "/" once the object has gone.
    const QString shared = sharedMan();

    // A killed process sends no Release, so the server has to learn from the bus that the client
    // is gone.
    victim.kill();
    // Polled, since that news reaches the server some time after the kill.
    QTRY_COMPARE_WITH_TIMEOUT(connectorCount(), 0, 10000);
    QCOMPARE(sharedMan(), QStringLiteral("/"));
    const QDBusMessage reply = call(shared, Rigbus::manInterface(), QStringLiteral("SetAeqB"));
    QCOMPARE(reply.errorName(), QStringLiteral("org.freedesktop.DBus.Error.UnknownObject"));
}

void tst_rigbus_link::serverEndsWhenUnusedAndComesBackFresh()
{
    QString firstServer;
    {
        auto connector = RbConnector::create();
        QVERIFY(connector);
        auto man = std::move((*connector)->rbMan()).value();
        QVERIFY(man->putBand(6));
        firstServer = man->service();
    }
    QDBusServiceWatcher watcher(Rigbus::serviceName(), Rigbus::bus(),
                                QDBusServiceWatcher::WatchForUnregistration);
    QSignalSpy gone(&watcher, &QDBusServiceWatcher::serviceUnregistered);
    // The server may end before the watcher is in place, and then no signal comes. In that case
    // the missing owner counts as proof instead.
    QVERIFY(gone.wait(10000) || serverOwner().isEmpty());

    auto connector = RbConnector::create();
    QVERIFY(connector);
    // A different service means a new process answered, so the 0 read below is the default of a
    // new server and Band 6 was not carried over.
    QVERIFY((*connector)->service() != firstServer);
    auto man = std::move((*connector)->rbMan()).value();
    QCOMPARE(man->Band().value(), 0);
}

// One wrong call per row, with the error name a client can rely on. The test itself turns the word
// in the first column into an object path.
void tst_rigbus_link::badCalls_data()
{
    QTest::addColumn<QString>("target"); // man, connector, class, or a path
    QTest::addColumn<QString>("interface");
    QTest::addColumn<QString>("member");
    QTest::addColumn<QVariantList>("args");
    QTest::addColumn<QString>("error");
    const QString man = Rigbus::manInterface();
    const QString props = QStringLiteral("org.freedesktop.DBus.Properties");
    const QString invalidArgs = QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs");
    // Properties.Set takes its value as a D-Bus variant, so the value is wrapped. Unwrapped, the
    // call would be refused for its signature and the type of the property would never be looked
    // at.
    const auto v = [](const QVariant &value) { return QVariant::fromValue(QDBusVariant(value)); };
    QTest::newRow("text for a Double")
        << "man" << man << "SetFreq" << QVariantList{QStringLiteral("14")} << invalidArgs;
    QTest::newRow("missing argument") << "man" << man << "SetRPT" << QVariantList{600} << invalidArgs;
    QTest::newRow("extra argument") << "man" << man << "SetAeqB" << QVariantList{1} << invalidArgs;
    // Types are matched exactly: 5 would fit a Long, but an unsigned 5 has another D-Bus type and
    // is refused.
    QTest::newRow("unsigned for a Long")
        << "man" << man << "SetBand" << QVariantList{QVariant::fromValue(5u)} << invalidArgs;
    QTest::newRow("unknown command") << "man" << man << "SetWarp" << QVariantList{}
                                     << "org.freedesktop.DBus.Error.UnknownMethod";
    QTest::newRow("unknown interface")
        << "man"
        << "org.rigbus.Nothing"
        << "SetAeqB" << QVariantList{} << "org.freedesktop.DBus.Error.UnknownInterface";
    QTest::newRow("unknown property") << "man" << props << "Get" << QVariantList{man, QStringLiteral("Bnad")}
                                      << "org.freedesktop.DBus.Error.UnknownProperty";
    QTest::newRow("text for a Long property")
        << "man" << props << "Set" << QVariantList{man, QStringLiteral("Band"), v(QStringLiteral("5"))}
        << invalidArgs;
    QTest::newRow("Long for a Double property")
        << "man" << props << "Set" << QVariantList{man, QStringLiteral("Freq"), v(7)} << invalidArgs;
    // 1 << 40 is 1099511627776, which does not fit into 32 bits. It is refused, not cut down to
    // what fits.
    QTest::newRow("64-bit for a Long property")
        << "man" << props << "Set" << QVariantList{man, QStringLiteral("Band"), v(qint64(1) << 40)}
        << invalidArgs;
    QTest::newRow("properties of another interface")
        << "man" << props << "Get" << QVariantList{QStringLiteral("org.example.X"), QStringLiteral("Band")}
        << "org.freedesktop.DBus.Error.UnknownInterface";
    // The test owns a connector but has not read RbMan, so it has no reference to release although
    // the object exists.
    QTest::newRow("release an object not held")
        << "man" << man << "Release" << QVariantList{} << QString::fromLatin1(RigbusErrors::NotHeld);
    QTest::newRow("unadvise what was never advised") << "man" << man << "Unadvise" << QVariantList{12345u}
                                                     << QString::fromLatin1(RigbusErrors::NoConnection);
    // The argument goes out as a plain string, while a listener is named by an object path, which
    // is a D-Bus type of its own.
    QTest::newRow("advise without a path")
        << "man" << man << "Advise" << QVariantList{QStringLiteral("/x")} << invalidArgs;
    // The error is UnknownObject and not NotHeld: the first release takes the connector off the
    // bus, so nothing is left at its path to answer.
    QTest::newRow("release a connector twice")
        << "connector twice" << Rigbus::connectorInterface() << "Release" << QVariantList{}
        << "org.freedesktop.DBus.Error.UnknownObject";
    QTest::newRow("RbMan with an argument")
        << "connector" << Rigbus::connectorInterface() << "RbMan" << QVariantList{1} << invalidArgs;
    QTest::newRow("CreateInstance with an argument")
        << "class" << Rigbus::classInterface() << "CreateInstance" << QVariantList{QStringLiteral("x")}
        << invalidArgs;
    QTest::newRow("ConnectorCount is read-only")
        << "class" << props << "Set"
        << QVariantList{Rigbus::classInterface(), QStringLiteral("ConnectorCount"), v(qint16(3))}
        << "org.freedesktop.DBus.Error.PropertyReadOnly";
    // QtDBus's own bookkeeping on an adaptor that has answered a call is not served as a property.
    QTest::newRow("Qt's slot cache is no property")
        << "class" << props << "Get"
        << QVariantList{Rigbus::classInterface(), QStringLiteral("_qdbus_slotCache")}
        << "org.freedesktop.DBus.Error.UnknownProperty";
    // The path has the right form but an id that was never given out, so it is the lookup that
    // fails and not the parsing.
    QTest::newRow("no such object") << "/RbMan/987654" << man << "SetAeqB" << QVariantList{}
                                    << "org.freedesktop.DBus.Error.UnknownObject";
    QTest::newRow("no such connector") << "/RbConnector/987654" << Rigbus::connectorInterface() << "RbMan"
                                       << QVariantList{} << "org.freedesktop.DBus.Error.UnknownObject";
}

void tst_rigbus_link::badCalls()
{
    QFETCH(QString, target);
    QFETCH(QString, interface);
    QFETCH(QString, member);
    QFETCH(QVariantList, args);
    QFETCH(QString, error);
    auto holder = RbConnector::create(); // keeps the shared object; takes no reference to it
    QVERIFY(holder);
    QString path = target;
    if (target == QLatin1String("man"))
        path = sharedMan();
    else if (target == QLatin1String("class"))
        path = Rigbus::classObjectPath();
    else if (target.startsWith(QLatin1String("connector"))) {
        // Made by a plain call, not through RbConnector, so no proxy gives it back and the row
        // alone decides how often it is released.
        const QDBusMessage created =
            call(Rigbus::classObjectPath(), Rigbus::classInterface(), QStringLiteral("CreateInstance"));
        path = created.arguments().value(0).value<QDBusObjectPath>().path();
        // The first release has to work, so that the error compared below comes from the second
        // one.
        if (target.endsWith(QLatin1String("twice")))
            QCOMPARE(call(path, interface, member).type(), QDBusMessage::ReplyMessage);
    }
    const QDBusMessage reply = call(path, interface, member, args);
    // Given back before the comparisons, because a failed QCOMPARE leaves the function at once and
    // the connector would stay counted for the tests that follow. For "connector twice" it has
    // already gone.
    if (target == QLatin1String("connector"))
        call(path, Rigbus::connectorInterface(), QStringLiteral("Release"));
    QCOMPARE(reply.type(), QDBusMessage::ErrorMessage);
    QCOMPARE(reply.errorName(), error);
    QVERIFY(!reply.errorMessage().isEmpty());

    // The server shrugs it off.
    auto man = (*holder)->rbMan();
    QVERIFY(man);
    // A real read after the bad call shows that the server still runs and answers, and that the
    // shared object is intact.
    QVERIFY((*man)->Band());
}

void tst_rigbus_link::queryInterface_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("answered");
    QTest::newRow("current") << "{9FC1B9EC-0558-11D2-9FFC-98D048BDA37B}" << true;
    QTest::newRow("earlier 1") << "{AD389A8F-FD1A-11D1-9FFC-8703DD3BB166}" << true;
    QTest::newRow("earlier 2") << "{4594EB2C-FD30-11D1-9FFC-836BBF2AD078}" << true;
    QTest::newRow("earlier 3") << "{55AE250C-FD42-11D1-9FFC-AA4C780C17DF}" << true;
    // Case and braces do not matter: this is the current identifier in another notation.
    QTest::newRow("lower case, no braces") << "9fc1b9ec-0558-11d2-9ffc-98d048bda37b" << true;
    // Differs from the current identifier in a single digit, 9ED instead of 9EC, so the whole
    // value has to be compared.
    QTest::newRow("event interface") << "{9FC1B9ED-0558-11D2-9FFC-98D048BDA37B}" << false;
    QTest::newRow("class id") << "{AD389A90-FD1A-11D1-9FFC-8703DD3BB166}" << false;
    // Text that is no identifier gets the answer false, like an unknown one, and not an error.
    QTest::newRow("not an identifier") << "RbMan" << false;
}

void tst_rigbus_link::queryInterface()
{
    QFETCH(QString, id);
    QFETCH(bool, answered);
    auto connector = RbConnector::create();
    QVERIFY(connector);
    auto man = (*connector)->rbMan();
    QVERIFY(man);
    auto result = (*man)->QueryInterface(id);
    // The call itself must succeed in every row; "not supported" is an answer, carried in the
    // value.
    QVERIFY(result);
    QCOMPARE(*result, answered);
}

void tst_rigbus_link::releasedProxyReportsIt()
{
    auto connector = RbConnector::create();
    QVERIFY(connector);
    auto man = std::move((*connector)->rbMan()).value();
    QVERIFY(man->Release());
    // The connector still keeps the object on the server, so this error and the next one come from
    // the proxy having been released, not from a missing object.
    const auto again = man->Release();
    QVERIFY(!again);
    QCOMPARE(again.error().name(), Rigbus::errorReleased());
    QCOMPARE(man->Band().error().name(), Rigbus::errorReleased());
    QVERIFY((*connector)->Release());
    // Connector proxies follow the same rule: once released they hand out no object.
    QCOMPARE((*connector)->rbMan().error().name(), Rigbus::errorReleased());
}

void tst_rigbus_link::hungServerCannotFreezeAClient()
{
    auto connector = RbConnector::create();
    QVERIFY(connector);
    auto man = std::move((*connector)->rbMan()).value();
    // Limits each call to 200 ms, so the call to the stopped server gives up soon.
    man->setTimeout(200);
    // A call that works first shows that the failure below is due to the stopped server and not to
    // the short limit.
    QVERIFY(man->Band());
    // Asked for while the server still runs; once stopped it is in no state to answer.
    const pid_t server = pid_t(serverPid());
    QVERIFY(server > 0);
    QVERIFY(StopProcess::stop(server));
    const auto band = man->Band();
    ::kill(server, SIGCONT);
    // The checks wait until the server has been resumed, because a failed check returns at once
    // and would leave it stopped for the tests that follow.
    QVERIFY(!band);
    QCOMPARE(band.error().type(), QDBusError::NoReply);
    // Repeated until it works: the server may need longer than one 200 ms call to catch up. The
    // same proxy goes on working after a timeout.
    QTRY_VERIFY(man->Band());
}

// Sends one call per path, as many at a time as the bus lets one connection have pending, and
// returns the replies in order.
static QList<QDBusMessage> callEach(const QStringList &paths, const QString &interface, const QString &member)
{
    QList<QDBusMessage> replies;
    // 32767 paths make 327 full waves of 100 and a last one of 67, which is why the inner loop
    // stops at the smaller bound.
    for (qsizetype start = 0; start < paths.size(); start += 100) {
        QList<QDBusPendingCall> wave;
        for (qsizetype i = start; i < std::min(start + 100, paths.size()); ++i)
            wave << Rigbus::bus().asyncCall(
                QDBusMessage::createMethodCall(Rigbus::serviceName(), paths.at(i), interface, member));
        // Waits in the order of sending, not of arrival, so reply i belongs to path i.
        for (QDBusPendingCall &call : wave) {
            call.waitForFinished();
            replies << call.reply();
        }
    }
    return replies;
}

void tst_rigbus_link::the32768thConnectorIsRefused()
{
    // The same path 32767 times, one CreateInstance for each entry. Sent in waves, this avoids a
    // full round trip for every connector.
    const QList<QDBusMessage> created = callEach(QList<QString>(32767, Rigbus::classObjectPath()),
                                                 Rigbus::classInterface(), QStringLiteral("CreateInstance"));
    QStringList connectors;
    for (const QDBusMessage &reply : created) {
        QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
        // No proxy owns these connectors, so their paths are kept to release them by hand at the
        // end.
        connectors << reply.arguments().value(0).value<QDBusObjectPath>().path();
    }
    QCOMPARE(connectorCount(), 32767);
    const QString shared = sharedMan();

    const auto refused = RbConnector::create();
    QVERIFY(!refused);
    // The client library passes the server's refusal on under its own name instead of a general
    // failure.
    QCOMPARE(refused.error().name(), Rigbus::errorOverflow());
    QCOMPARE(connectorCount(), 32767);
    QCOMPARE(sharedMan(), shared);

    // Handing one back makes room again.
    QCOMPARE(call(connectors.takeFirst(), Rigbus::connectorInterface(), QStringLiteral("Release")).type(),
             QDBusMessage::ReplyMessage);
    // The connector made here is a temporary that is given back at the end of the statement.
    // takeFirst removed the other one from the list, so the 32766 paths left are exactly those
    // still to be released.
    QVERIFY(RbConnector::create());

    for (const QDBusMessage &reply :
         callEach(connectors, Rigbus::connectorInterface(), QStringLiteral("Release")))
        QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
    // Zero shows that the temporary connector was given back as well and that the refused request
    // left nothing behind.
    QCOMPARE(connectorCount(), 0);
}

// Started by hand instead of by activation, so that its exit status can be seen: after clients
// came, listened, crashed and went, it ends by itself, normally (under the sanitizers: leak-free).
void tst_rigbus_link::serverEndsCleanlyAfterABusyLife()
{
    // An earlier server would still own the name, and the one started here could not be the one
    // that serves.
    QTRY_VERIFY_WITH_TIMEOUT(serverOwner().isEmpty(), 10000);
    QProcess server;
    // Without this environment the process would not find the private bus.
    server.setProcessEnvironment(m_bus->processEnvironment());
    // What the server prints goes straight to the output of the test, where a sanitizer report can
    // be read.
    server.setProcessChannelMode(QProcess::ForwardedChannels);
    server.start(PrivateBus::defaultServerExec(), QStringList());
    // start returns before the server has taken its name, so the name is polled for before anyone
    // calls it; a call made too early could activate a second copy.
    QTRY_VERIFY_WITH_TIMEOUT(!serverOwner().isEmpty(), 10000);
    // Makes sure that the owner of the name is this very process, as its exit status is what
    // counts below.
    QCOMPARE(serverPid(), uint(server.processId()));
    {
        Peer listener(*m_bus), crasher(*m_bus);
        QVERIFY(listener.start() && crasher.start());
        QVERIFY(listener.send(QStringLiteral("connect")).startsWith(QLatin1String("ok")));
        QVERIFY(listener.send(QStringLiteral("listen L log")).startsWith(QLatin1String("ok")));
        QVERIFY(crasher.send(QStringLiteral("connect")).startsWith(QLatin1String("ok")));
        QVERIFY(crasher.send(QStringLiteral("listen C")).startsWith(QLatin1String("ok")));
        // Tells the peer to crash when RaiseSpot reaches it, so the server loses a listener in the
        // middle of a delivery.
        QCOMPARE(crasher.send(QStringLiteral("on C RaiseSpot crash")), QStringLiteral("ok"));
        auto connector = RbConnector::create();
        QVERIFY(connector);
        auto man = std::move((*connector)->rbMan()).value();
        // Triggers the crash above and at the same time sends a text of 1 << 20, that is 1048576,
        // characters to the listeners.
        QVERIFY(man->SetSpot(14.2, QString(1 << 20, QLatin1Char('x')), QStringLiteral("big")));
        QVERIFY(man->putsData(QString(1 << 20, QLatin1Char('y'))));
        QVERIFY(man->SetData(1, 2, 3.0, QStringLiteral("four")));
        // The crash must have happened before the block ends, so that the server has to clean up
        // after it while others are still connected.
        QVERIFY(crasher.waitForExit());
        // This peer leaves in good order, so both ways of departing occur in one life of the
        // server.
        QCOMPARE(listener.send(QStringLiteral("release-connector")), QStringLiteral("ok"));
        QCOMPARE(listener.send(QStringLiteral("exit")), QStringLiteral("ok"));
        QVERIFY(listener.waitForExit());
    }
    // Nobody holds anything after the block, so the server has to end without being told to. The
    // wait also turns the event loop, through which QProcess learns of the exit.
    QVERIFY(QTest::qWaitFor([&] { return server.state() == QProcess::NotRunning; }, 20000));
    // NormalExit rules out an end by a signal. The exit code is checked separately, since a
    // process can also end normally and report a failure.
    QCOMPARE(server.exitStatus(), QProcess::NormalExit);
    QCOMPARE(server.exitCode(), 0);
}

QTEST_GUILESS_MAIN(tst_rigbus_link)
#include "tst_rigbus_link.moc"
