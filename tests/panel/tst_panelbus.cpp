// SPDX-License-Identifier: GPL-3.0-or-later
// Tarn_Relays on the session bus, as other programs see it: the real panel on a private bus with a
// pseudo-terminal as its module, gdbus as the caller, and this test's own connection listening to
// PropertiesChanged.
#include "PanelProcess.h"
#include "PrivateBus.h"
#include "Pty.h"
#include "RelayCodes.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QSet>
#include <QXmlStreamReader>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString kService = u"org.tarn.Relays"_s;
const QString kInterface = u"org.tarn.Relays.Panel"_s;

// A list read over the bus can arrive still packed as a QDBusArgument or already unpacked, so both
// forms are taken. Unpacking relies on the type registered in initTestCase(). A value of neither
// kind gives an empty list.
QList<bool> boolList(const QVariant &value)
{
    if (value.canConvert<QDBusArgument>())
        return qdbus_cast<QList<bool>>(value.value<QDBusArgument>());
    return value.value<QList<bool>>();
}

// The members of the panel's interface in an introspection text: "property Band i read",
// "method SetRelay in i relay", ...
QSet<QString> members(const QString &xml)
{
    // A set, so that two texts listing the same members in a different order compare equal.
    QSet<QString> out;
    QXmlStreamReader reader(xml);
    // An introspection text also describes the standard D-Bus interfaces; only what lies between
    // the start and end of the panel's own counts.
    bool inside = false;
    QString method;
    while (!reader.atEnd()) {
        reader.readNext();
        // Reads from the element the reader stands on now; an attribute that is absent gives an
        // empty string.
        const auto attr = [&](const char *name) {
            return reader.attributes().value(QLatin1String(name)).toString();
        };
        if (reader.isStartElement() && reader.name() == u"interface"_s) {
            inside = attr("name") == kInterface;
        } else if (reader.isEndElement() && reader.name() == u"interface"_s) {
            inside = false;
        } else if (inside && reader.isStartElement()) {
            // An argument is an element of its own after its method's start, so the method's name
            // is kept to build its entry. SetRelay with an argument "on" gives "method SetRelay"
            // and then "method SetRelay in b on".
            if (reader.name() == u"property"_s)
                out << u"property %1 %2 %3"_s.arg(attr("name"), attr("type"), attr("access"));
            else if (reader.name() == u"method"_s)
                out << u"method "_s + (method = attr("name"));
            else if (reader.name() == u"arg"_s)
                out << u"method %1 %2 %3 %4"_s.arg(method, attr("direction"), attr("type"), attr("name"));
            else if (reader.name() == u"signal"_s)
                out << u"signal "_s + attr("name");
        }
    }
    return out;
}

} // namespace

// What the panel announces, one map per PropertiesChanged.
class ChangeRecorder : public QObject
{
    Q_OBJECT
public:
    // In order of arrival, so last() is the newest. init() empties it before each row.
    QList<QVariantMap> changes;

public slots:
    // The parameter types must match the text in the SLOT() of initTestCase(), which is looked up
    // at run time. The third list, names of properties sent without a value, is not used.
    void changed(const QString &interface, const QVariantMap &properties, const QStringList &)
    {
        if (interface == kInterface)
            changes << properties;
    }
};

// One bus, one pseudo-terminal and one panel serve nearly all tests, which run in the order
// declared. Relays and band therefore carry over from test to test, and tests compare with the
// state they find. closedPortIsAnError() has to stay last, since it closes the terminal the others
// need.
class TestPanelBus : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void interfaceFileDescribesTheObject();
    void setRelayTakesTheClickPath_data();
    void setRelayTakesTheClickPath();
    void selectBandSendsItsCode_data();
    void selectBandSendsItsCode();
    void badRequestsAreRefused_data();
    void badRequestsAreRefused();
    void bandWaitsWhileTheRigTransmits();
    void takenNameLeavesThePanelWorking();
    void messageBoxHoldsRequestsBack();
    void closedPortIsAnError();

private:
    struct Result
    {
        bool ok;
        QString out;
        QString err;
    };
    // gdbus call on the panel: a method of its interface, or a full one ("org....Properties.Set").
    Result call(const QString &method, const QStringList &args) const
    {
        return call(m_bus->processEnvironment(), method, args);
    }
    // Takes the environment, and with it the bus, from the caller, so
    // messageBoxHoldsRequestsBack() can call a panel on a bus of its own.
    static Result call(const QProcessEnvironment &env, const QString &method, const QStringList &args);
    // Goes over the same connection that listens for changes; settle() depends on that.
    QVariant property(const QString &name) const { return PanelProcess::property(m_conn, name); }
    // Changes the panel sent before its answer to a call made now.
    void settle() const
    {
        (void)property(u"Band"_s);
        // D-Bus keeps the order of messages between two connections, so signals the panel sent
        // before its answer have arrived once the read above returns. They are still queued for
        // the recorder, and these passes hand them over.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

    // Members are destroyed in reverse order, so the panel goes before its terminal, and the bus
    // goes last.
    std::unique_ptr<PrivateBus> m_bus;
    // A QDBusConnection cannot be made without a name, so this holds an unconnected one until
    // initTestCase() replaces it.
    QDBusConnection m_conn{QString()};
    std::unique_ptr<Pty> m_pty;
    std::unique_ptr<PanelProcess> m_panel;
    ChangeRecorder m_recorder;
};

void TestPanelBus::initTestCase()
{
    // Without this QtDBus does not know how to unpack an array of booleans, the type of Relays.
    qDBusRegisterMetaType<QList<bool>>();
    m_bus = std::make_unique<PrivateBus>();
    QVERIFY2(m_bus->start(), qPrintable(m_bus->errorString()));
    // A named connection to the private bus's address, so the user's own session bus is not
    // touched. cleanupTestCase() closes it by the same name.
    m_conn = QDBusConnection::connectToBus(m_bus->address(), u"panelbus-test"_s);
    QVERIFY(m_conn.isConnected());
    // Subscribed before the panel starts, while nobody owns the name yet, so that no change can
    // slip by.
    QVERIFY(m_conn.connect(kService, u"/Panel"_s, u"org.freedesktop.DBus.Properties"_s,
                           u"PropertiesChanged"_s, &m_recorder,
                           SLOT(changed(QString, QVariantMap, QStringList))));
    m_pty = std::make_unique<Pty>();
    QVERIFY(m_pty->isValid());
    m_panel = std::make_unique<PanelProcess>(QStringLiteral(TARN_RELAYS));
    // The label for relay 3 goes into the panel's settings here; setRelayTakesTheClickPath() looks
    // for it in Labels.
    QVERIFY(m_panel->start(m_bus->processEnvironment(), m_pty->slavePath(), u"Relay3=Beam\n"_s));
    // Starting the process is not enough: the tests need a panel that already answers on the bus.
    QVERIFY(PanelProcess::waitReady(m_conn));
}

void TestPanelBus::cleanupTestCase()
{
    // The pointer is still null if initTestCase() stopped before it made the panel.
    if (m_panel)
        QVERIFY(m_panel->stop());
    m_panel.reset();
    QDBusConnection::disconnectFromBus(u"panelbus-test"_s);
}

void TestPanelBus::init()
{
    // Settling comes before clearing, so that late changes from the row before are caught and
    // thrown away rather than counted for the next.
    settle();
    m_recorder.changes.clear();
    (void)m_pty->readAvailable();
}

TestPanelBus::Result TestPanelBus::call(const QProcessEnvironment &env, const QString &method,
                                        const QStringList &args)
{
    QProcess gdbus;
    gdbus.setProcessEnvironment(env);
    // "SetRelay" becomes "org.tarn.Relays.Panel.SetRelay"; a name with a dot in it, such as
    // "org.freedesktop.DBus.Properties.Set", is passed as it is.
    const QString full = method.contains(u'.') ? method : kInterface + u'.' + method;
    // After "--" a negative number is an argument, not an option.
    gdbus.start(u"gdbus"_s, QStringList{u"call"_s, u"--session"_s, u"--dest"_s, kService, u"--object-path"_s,
                                        u"/Panel"_s, u"--method"_s, full, u"--"_s} +
                                args);
    // Also taken when gdbus cannot be started at all, for instance because it is not installed.
    if (!gdbus.waitForFinished(20000))
        return {false, {}, u"gdbus did not finish"_s};
    // An error reply makes gdbus exit with a code other than 0 and print the error's name and text
    // on standard error, which is where the callers look for it.
    return {gdbus.exitStatus() == QProcess::NormalExit && gdbus.exitCode() == 0,
            QString::fromUtf8(gdbus.readAllStandardOutput()).trimmed(),
            QString::fromUtf8(gdbus.readAllStandardError()).trimmed()};
}

void TestPanelBus::interfaceFileDescribesTheObject()
{
    QFile file(QStringLiteral(TARN_SOURCE_DIR "/relaypanel/interface/org.tarn.Relays.Panel.xml"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QSet<QString> described = members(QString::fromUtf8(file.readAll()));
    // These two known members show that the parser found something; otherwise two empty sets would
    // compare equal below.
    QVERIFY(described.contains(u"property Relays ab read"_s));
    QVERIFY(described.contains(u"method SetRelay in b on"_s));

    const QDBusMessage reply = m_conn.call(QDBusMessage::createMethodCall(
        kService, u"/Panel"_s, u"org.freedesktop.DBus.Introspectable"_s, u"Introspect"_s));
    QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
    // Whole sets are compared, so a member that is only in the file fails as surely as one that
    // only the running object has.
    QCOMPARE(members(reply.arguments().value(0).toString()), described);
}

void TestPanelBus::setRelayTakesTheClickPath_data()
{
    QTest::addColumn<int>("relay");
    QTest::addColumn<bool>("on");
    QTest::addColumn<QByteArray>("written"); // 2 * (relay - 1) + on; empty: nothing at all

    // The rows run in order on one panel.
    QTest::newRow("relay 3 on") << 3 << true << QByteArray("\x05");
    // The row before left relay 3 on, so there is nothing to switch and no byte may go out. Run
    // alone, this row would find another state.
    QTest::newRow("relay 3 on again") << 3 << true << QByteArray();
    // 2 * (12 - 1) + 1 = 23, which is 0x17.
    QTest::newRow("relay 12 on") << 12 << true << QByteArray("\x17");
    QTest::newRow("relay 1 off, as it is") << 1 << false << QByteArray();
    // 2 * (3 - 1) + 0 = 4.
    QTest::newRow("relay 3 off") << 3 << false << QByteArray("\x04");
    QTest::newRow("relay 1 on") << 1 << true << QByteArray("\x01");
}

void TestPanelBus::setRelayTakesTheClickPath()
{
    QFETCH(int, relay);
    QFETCH(bool, on);
    QFETCH(QByteArray, written);

    // The list as it stands with one entry changed: comparing it whole afterwards also shows that
    // no other relay moved. The size is checked before the list is indexed.
    QList<bool> expected = boolList(property(u"Relays"_s));
    QCOMPARE(expected.size(), 12);
    expected[relay - 1] = on;

    const Result result = call(u"SetRelay"_s, {QString::number(relay), on ? u"true"_s : u"false"_s});
    QVERIFY2(result.ok, qPrintable(result.err));
    // gdbus prints an empty pair of brackets for a method that returns nothing.
    QCOMPARE(result.out, u"()"_s);
    // The panel answers once the byte is on the line.
    QCOMPARE(m_pty->readAvailable(), written);
    QCOMPARE(boolList(property(u"Relays"_s)), expected);
    // Read straight after the answer, so the new state must be in the saved settings by then,
    // without waiting for the panel to close.
    QCOMPARE(m_panel->startUp().value(u"RelayStatus%1"_s.arg(relay)), on ? u"True"_s : u"False"_s);

    settle();
    if (written.isEmpty()) {
        // A request that changes nothing is answered as a success but announces nothing.
        QCOMPARE(m_recorder.changes.size(), 0);
    } else {
        QCOMPARE(m_recorder.changes.size(), 1);
        // Relays must be the one property in the change: switching a relay leaves band and band
        // code out of it.
        QCOMPARE(m_recorder.changes[0].keys(), QStringList{u"Relays"_s});
        QCOMPARE(boolList(m_recorder.changes[0].value(u"Relays"_s)), expected);
    }
    // Labels travel with it, as the settings have them.
    QCOMPARE(property(u"Labels"_s).toStringList().value(2), u"Beam"_s);
}

void TestPanelBus::selectBandSendsItsCode_data()
{
    QTest::addColumn<int>("band");
    QTest::addColumn<QString>("code"); // Label2: relay 13 first

    // The code is the band number in binary, lowest bit first: 5 is 0101, so relay 13 is on, 14
    // off, 15 on and 16 off.
    QTest::newRow("20 m") << 5 << u"1010"_s;
    QTest::newRow("160 m") << 1 << u"1000"_s;
    // 9 is 1001, which reads the same from either end.
    QTest::newRow("10 m") << 9 << u"1001"_s;
    // Unlike a relay already as asked, a band selected again does send its code again; only the
    // announcement is left out.
    QTest::newRow("10 m again") << 9 << u"1001"_s;
}

void TestPanelBus::selectBandSendsItsCode()
{
    QFETCH(int, band);
    QFETCH(QString, code);

    // Taken before the call, because the repeated row is recognised by the band being lit already.
    const int before = property(u"Band"_s).toInt();
    const Result result = call(u"SelectBand"_s, {QString::number(band)});
    QVERIFY2(result.ok, qPrintable(result.err));
    QCOMPARE(m_pty->readExactly(4), RelayCodes::codeBytes(band));
    QCOMPARE(property(u"Band"_s).toInt(), band);
    QCOMPARE(property(u"BandCode"_s).toString(), code);
    // 0 stands for no band waiting: the code went out at once.
    QCOMPARE(property(u"PendingBand"_s).toInt(), 0);
    const auto saved = m_panel->startUp();
    // All nine flags are checked, so the band lit before must have been cleared in the settings as
    // well.
    for (int b = 1; b <= 9; ++b)
        QCOMPARE(saved.value(u"BandStatus%1"_s.arg(b)), b == band ? u"True"_s : u"False"_s);

    settle();
    if (before == band) {
        QCOMPARE(m_recorder.changes.size(), 0);
    } else {
        QCOMPARE(m_recorder.changes.size(), 1);
        QCOMPARE(m_recorder.changes[0].value(u"Band"_s).toInt(), band);
        QCOMPARE(m_recorder.changes[0].value(u"BandCode"_s).toString(), code);
        // The band code uses relays 13 to 16, outside the twelve that Relays lists.
        QVERIFY(!m_recorder.changes[0].contains(u"Relays"_s));
    }
}

void TestPanelBus::badRequestsAreRefused_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("error"); // the error name and a piece of its text

    // Each expected text is only looked for within what gdbus printed, so some rows give just the
    // start of the message.
    const QString invalid = u"org.freedesktop.DBus.Error.InvalidArgs: "_s;
    QTest::newRow("relay 0") << u"SetRelay"_s << QStringList{u"0"_s, u"true"_s}
                             << invalid + u"There is no relay 0"_s;
    QTest::newRow("relay 13") << u"SetRelay"_s << QStringList{u"13"_s, u"true"_s}
                              << invalid + u"There is no relay 13: relays are 1 to 12"_s;
    QTest::newRow("relay -1") << u"SetRelay"_s << QStringList{u"-1"_s, u"false"_s}
                              << invalid + u"There is no relay -1"_s;
    QTest::newRow("band 0") << u"SelectBand"_s << QStringList{u"0"_s} << invalid + u"There is no band 0"_s;
    QTest::newRow("band 10") << u"SelectBand"_s << QStringList{u"10"_s}
                             << invalid + u"There is no band 10: bands are 1 (160 m) to 9 (10 m)"_s;
    QTest::newRow("band -3") << u"SelectBand"_s << QStringList{u"-3"_s} << invalid + u"There is no band -3"_s;
    // "<5>" is how gdbus is given a variant that holds the number 5, which Set needs for its
    // value.
    QTest::newRow("writing a property")
        << u"org.freedesktop.DBus.Properties.Set"_s << QStringList{kInterface, u"Band"_s, u"<5>"_s}
        << u"org.freedesktop.DBus.Error."_s;
    // QtDBus keeps a dynamic property of this name on an adaptor; it is no property of the panel.
    QTest::newRow("reading what QtDBus keeps on the adaptor")
        << u"org.freedesktop.DBus.Properties.Get"_s << QStringList{kInterface, u"_qdbus_slotCache"_s}
        << u"org.freedesktop.DBus.Error."_s;
    // call() puts the panel's interface before this name, so the refusal is about a method that
    // interface lacks.
    QTest::newRow("no such method") << u"Reboot"_s << QStringList{}
                                    << u"org.freedesktop.DBus.Error.UnknownMethod"_s;
}

void TestPanelBus::badRequestsAreRefused()
{
    QFETCH(QString, method);
    QFETCH(QStringList, args);
    QFETCH(QString, error);

    // State is read before and after the refused call. A refusal must leave no trace: no byte on
    // the line, no relay or band changed, nothing announced.
    const QVariant relays = property(u"Relays"_s);
    const int band = property(u"Band"_s).toInt();
    const Result result = call(method, args);
    QVERIFY(!result.ok);
    QVERIFY2(result.err.contains(error), qPrintable(result.err));
    QCOMPARE(m_pty->readAvailable(), QByteArray());
    QCOMPARE(boolList(property(u"Relays"_s)), boolList(relays));
    QCOMPARE(property(u"Band"_s).toInt(), band);
    settle();
    QCOMPARE(m_recorder.changes.size(), 0);
}

void TestPanelBus::bandWaitsWhileTheRigTransmits()
{
    // Sets PTT through the command-line client on the private bus; true only if the client ended
    // in time with exit code 0.
    const auto rig = [this](const QString &value) {
        QProcess cli;
        cli.setProcessEnvironment(m_bus->processEnvironment());
        cli.start(QStringLiteral(RIGBUS_CLI), {u"set"_s, u"PTT"_s, value});
        return cli.waitForFinished(20000) && cli.exitCode() == 0;
    };
    QVERIFY(rig(u"1"_s));
    // Kept to show below that BandCode still tells what was last sent while the new band waits.
    const QString code = property(u"BandCode"_s).toString();

    const Result result = call(u"SelectBand"_s, {u"6"_s});
    QVERIFY2(result.ok, qPrintable(result.err));
    QCOMPARE(m_pty->readAvailable(), QByteArray());
    // Band changes at once, but the code is held back: PendingBand is 6 and BandCode is still the
    // old one until the rig receives again.
    QCOMPARE(property(u"Band"_s).toInt(), 6);
    QCOMPARE(property(u"PendingBand"_s).toInt(), 6);
    QCOMPARE(property(u"BandCode"_s).toString(), code);

    QVERIFY(rig(u"0"_s));
    // Nothing asks the panel to send now. It has to learn from Rigbus that PTT is off, hence the
    // longer limit.
    QCOMPARE(m_pty->readExactly(4, 10000), RelayCodes::codeBytes(6));
    QTRY_COMPARE_WITH_TIMEOUT(property(u"PendingBand"_s).toInt(), 0, 10000);
    // 6 is 0110 in binary, the same from either end.
    QCOMPARE(property(u"BandCode"_s).toString(), u"0110"_s);
    QTRY_VERIFY(!m_recorder.changes.isEmpty() && m_recorder.changes.last().value(u"PendingBand"_s) == 0);
    // The waiting must have been announced too, not just its end. Other changes may have come in
    // between, so the whole list is searched.
    QVERIFY(std::any_of(m_recorder.changes.cbegin(), m_recorder.changes.cend(),
                        [](const QVariantMap &change) { return change.value(u"PendingBand"_s) == 6; }));
}

void TestPanelBus::takenNameLeavesThePanelWorking()
{
    // The process id of the name's owner, compared again below to show that the second panel did
    // not take the name over.
    const uint owner = m_conn.interface()->servicePid(kService).value();
    QVERIFY(owner > 0);

    // A terminal of its own keeps the second panel's bytes apart from those of the first.
    Pty pty;
    PanelProcess second(QStringLiteral(TARN_RELAYS));
    QVERIFY(second.start(m_bus->processEnvironment(), pty.slavePath(), u"BandStatus4=True\n"_s));
    // It starts up as ever: the stored band's code goes out.
    QCOMPARE(pty.readExactly(4, 20000), RelayCodes::codeBytes(4));
    const QString told = u"Tarn-Relays: not offered on the session bus as org.tarn.Relays"_s;
    QTRY_VERIFY_WITH_TIMEOUT(second.errors().contains(told), 10000);
    QVERIFY(second.isRunning());
    // The first panel keeps its name and answers.
    QCOMPARE(m_conn.interface()->servicePid(kService).value(), owner);
    QVERIFY(PanelProcess::waitReady(m_conn));

    QVERIFY(second.stop());
    // Counted after the panel has stopped, when it can add no more text: the message may come only
    // once.
    QCOMPARE(second.errors().count(told), 1);
}

void TestPanelBus::messageBoxHoldsRequestsBack()
{
    // A panel whose port cannot open tells its operator in a message box at start-up, and nobody
    // answers it here.
    PrivateBus bus;
    // On a bus of its own this panel can have the name, which the shared panel holds on the other
    // bus.
    QVERIFY2(bus.start(), qPrintable(bus.errorString()));
    QDBusConnection conn = QDBusConnection::connectToBus(bus.address(), u"panelbus-box"_s);
    PanelProcess panel(QStringLiteral(TARN_RELAYS));
    QVERIFY(panel.start(bus.processEnvironment(), u"/nonexistent/tty"_s, u"RelayStatus5=True\n"_s));
    // Retried until the panel is up and answers. Index 4 is relay 5, which its settings store as
    // on, so true also shows that they were loaded.
    QTRY_COMPARE_WITH_TIMEOUT(boolList(PanelProcess::property(conn, u"Relays"_s)).value(4), true, 20000);
    QCOMPARE(PanelProcess::property(conn, u"PortOpen"_s).toBool(), false);

    const QString busy = u"org.tarn.Relays.Error.Busy: The panel waits for its operator"_s;
    // Relay 5 is on, so this asks for a real change, which is refused while the message box is
    // open.
    Result result = call(bus.processEnvironment(), u"SetRelay"_s, {u"5"_s, u"false"_s});
    QVERIFY(!result.ok);
    QVERIFY2(result.err.contains(busy), qPrintable(result.err));
    result = call(bus.processEnvironment(), u"SelectBand"_s, {u"7"_s});
    QVERIFY(!result.ok);
    QVERIFY2(result.err.contains(busy), qPrintable(result.err));
    QCOMPARE(boolList(PanelProcess::property(conn, u"Relays"_s)).value(4), true);
    // 0 means no band is lit. The settings named none, and the refused request for band 7 must not
    // have lit one.
    QCOMPARE(PanelProcess::property(conn, u"Band"_s).toInt(), 0);
    // Asking what is wrong is no request: a relay already as asked needs no operator.
    result = call(bus.processEnvironment(), u"SetRelay"_s, {u"5"_s, u"true"_s});
    // Relay 5 is still on, so this request is answered as done even though the box is open and the
    // port closed.
    QVERIFY2(result.ok, qPrintable(result.err));

    QVERIFY(panel.stop());
    QDBusConnection::disconnectFromBus(u"panelbus-box"_s);
}

void TestPanelBus::closedPortIsAnError()
{
    // The module's cable is pulled: the panel closes its port and says so on the bus.
    m_pty->closeMaster();
    // The panel notices the lost terminal in its own time, so the property is polled until it
    // turns false.
    QTRY_COMPARE_WITH_TIMEOUT(property(u"PortOpen"_s).toBool(), false, 10000);
    QTRY_VERIFY(!m_recorder.changes.isEmpty() && m_recorder.changes.last().value(u"PortOpen"_s) == false);

    // Kept to show that a relay that could not be switched is not shown as switched either.
    const QList<bool> relays = boolList(property(u"Relays"_s));
    Result result = call(u"SetRelay"_s, {u"7"_s, u"true"_s});
    QVERIFY(!result.ok);
    QVERIFY2(
        result.err.contains(u"org.tarn.Relays.Error.PortClosed: Relay 7 not switched: COM 1 is not open"_s),
        qPrintable(result.err));
    QCOMPARE(boolList(property(u"Relays"_s)), relays);

    // As after a click, the band is lit and saved though its code could not go out.
    result = call(u"SelectBand"_s, {u"2"_s});
    // The call fails and yet changes something: the error tells only that the code was not sent,
    // while Band and the saved settings hold 2.
    QVERIFY(!result.ok);
    QVERIFY2(result.err.contains(u"org.tarn.Relays.Error.PortClosed: Band 2 lit, its code not sent"_s),
             qPrintable(result.err));
    QCOMPARE(property(u"Band"_s).toInt(), 2);
    QCOMPARE(m_panel->startUp().value(u"BandStatus2"_s), u"True"_s);
}

// The main function Qt Test supplies here makes an application object without a GUI, so the test
// program itself needs no display.
QTEST_GUILESS_MAIN(TestPanelBus)
#include "tst_panelbus.moc"
