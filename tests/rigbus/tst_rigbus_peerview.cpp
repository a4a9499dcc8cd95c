// SPDX-License-Identifier: GPL-3.0-or-later
// The server as peers see it through tools nobody here wrote: gdbus (GLib) and dbus-monitor.
#include "BusTest.h"
#include "RbConnector.h"
#include "RbMan.h"
#include "RbManListener.h"
#include "RigbusHold.h"
#include "Schema.h"

#include <QFile>
#include <QProcess>
#include <QtTest>

using namespace BusTest;
using namespace RigbusSchema;

// Checks the D-Bus server from outside its own client library, by running gdbus and dbus-monitor
// as separate processes on a private bus and comparing what they print with the description file,
// the schema tables and the values read back through m_rig. One bus and one rig hold serve the
// whole run, set up in initTestCase and released in cleanupTestCase. Tool runs that finish by
// themselves go through run, and gdbusCall builds method calls on top of it. Property values carry
// over from one test to the next, so some expectations depend on the tests running in declared
// order.
class tst_rigbus_peerview : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void introspectionIsTheDescriptionAsWritten();
    void everyObjectIntrospectsAsWritten_data();
    void everyObjectIntrospectsAsWritten();
    void recordFactsAreNotServed();
    void gdbusUnderstandsTheInterface();
    void gdbusReadsAndWrites();
    void gdbusCallsCommands();
    void gdbusGetsClearErrors_data();
    void gdbusGetsClearErrors();
    void dbusMonitorSeesEachEventOnce();
    void propertiesChangedOncePerRealChange();

private:
    // Runs a tool on the private bus; returns its exit code and fills its output.
    int run(const QString &program, const QStringList &args, QString *output);
    // Returns two entries: the exit code as text, then the tool's output with surrounding white
    // space removed.
    QStringList gdbusCall(const QString &method, const QStringList &args);

    // Declared before m_rig, so at destruction the bus goes after the hold that was taken on it.
    std::unique_ptr<PrivateBus> m_bus;
    RigbusHold m_rig;
};

void tst_rigbus_peerview::initTestCase()
{
    // A missing tool fails the run instead of skipping it, so these checks cannot drop out
    // unnoticed.
    if (QStandardPaths::findExecutable(QStringLiteral("gdbus")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("dbus-monitor")).isEmpty())
        QFAIL("gdbus (libglib2.0-bin) and dbus-monitor (dbus-bin) are needed; tools/bootstrap installs them");
    m_bus = std::make_unique<PrivateBus>();
    QVERIFY2(m_bus->start(), qPrintable(m_bus->errorString()));
    // The order matters: the bus must run before it becomes the session bus, and the hold comes
    // last, so that the rig and the tools started with --session meet on the same bus.
    m_bus->useAsSessionBus();
    m_rig = holdRigbus();
    QVERIFY2(m_rig, qPrintable(m_rig.errorText()));
}

void tst_rigbus_peerview::cleanupTestCase()
{
    // Assigning an empty hold gives up the rig while m_bus still exists.
    m_rig = RigbusHold();
}

int tst_rigbus_peerview::run(const QString &program, const QStringList &args, QString *output)
{
    QProcess process;
    process.setProcessEnvironment(m_bus->processEnvironment());
    // gdbus reports failures on standard error; merging the channels lets gdbusGetsClearErrors
    // find them in the same output as normal replies.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    // Keep serving our own listener while the tool runs: it may call a command that tells us.
    while (!process.waitForFinished(10)) {
        // waitForFinished also returns false when no process is running, for example after a
        // failed start. Without this check the loop would then never end.
        if (process.state() == QProcess::NotRunning)
            break;
        QCoreApplication::processEvents();
    }
    *output = QString::fromUtf8(process.readAll());
    // A tool that crashed gives -1, so a test expecting exit code 0 cannot mistake it for success.
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// Calls one method on the man object. The arguments are in GVariant text form, as gdbus parses
// them. With the exit code turned into text, a test can compare status and reply in a single
// QCOMPARE.
QStringList tst_rigbus_peerview::gdbusCall(const QString &method, const QStringList &args)
{
    QString output;
    const int code =
        run(QStringLiteral("gdbus"),
            QStringList{QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"),
                        Rigbus::serviceName(), QStringLiteral("--object-path"), m_rig.man->path(),
                        QStringLiteral("--method"), method} +
                args,
            &output);
    return {QString::number(code), output.trimmed()};
}

void tst_rigbus_peerview::introspectionIsTheDescriptionAsWritten()
{
    QFile file(QStringLiteral(RIGBUS_INTERFACE_DIR "/org.rigbus.Rigbus.xml"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString description = QString::fromUtf8(file.readAll());
    const QString open = QStringLiteral("<interface name=\"org.rigbus._RbMan\">");
    const qsizetype start = description.indexOf(open);
    const qsizetype end = description.indexOf(QStringLiteral("</interface>"), start);
    // The cut runs from the opening tag up to, but not including, the closing tag.
    const QString element = description.mid(start, end - start);

    const QDBusReply<QString> xml = Rigbus::bus().call(QDBusMessage::createMethodCall(
        m_rig.man->service(), m_rig.man->path(), QStringLiteral("org.freedesktop.DBus.Introspectable"),
        QStringLiteral("Introspect")));
    QVERIFY(xml.isValid());
    // This is a plain text comparison, so member order, white space and escapes must match too;
    // XML that merely parses to the same content would fail.
    QVERIFY(xml.value().contains(element));
    QVERIFY(
        xml.value().contains(QStringLiteral("&#13;&#10;"))); // line breaks of help texts survive as written
}

// The class object and the connectors are served through generated adaptors, the rig-state objects
// by a table-driven tree: each shows its interfaces exactly as the description writes them.
void tst_rigbus_peerview::everyObjectIntrospectsAsWritten_data()
{
    QTest::addColumn<QString>("object");
    QTest::addColumn<QString>("interface");
    QTest::newRow("class object") << "class" << Rigbus::classInterface();
    QTest::newRow("connector") << "connector" << Rigbus::connectorInterface();
    QTest::newRow("rig-state object") << "man" << Rigbus::manInterface();
    QTest::newRow("rig-state object, its record") << "man" << Rigbus::recordInterface();
}

void tst_rigbus_peerview::everyObjectIntrospectsAsWritten()
{
    QFETCH(QString, object);
    QFETCH(QString, interface);
    QFile file(QStringLiteral(RIGBUS_INTERFACE_DIR "/org.rigbus.Rigbus.xml"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString description = QString::fromUtf8(file.readAll());
    // The pattern includes the closing quote and bracket, so an interface whose name merely begins
    // with this one does not match.
    const qsizetype start = description.indexOf(QStringLiteral("<interface name=\"%1\">").arg(interface));
    QVERIFY(start > 0);
    const QString end = QStringLiteral("</interface>");
    // The length includes the closing tag: with start at 100 and the tag found at 400, it is 400 +
    // 12 - 100 = 312 characters.
    const QString element = description.mid(start, description.indexOf(end, start) + end.size() - start);

    // The data rows carry a short key instead of a path; every key other than "class" and
    // "connector" ends at the man object.
    const QString path = object == QLatin1String("class")       ? Rigbus::classObjectPath()
                         : object == QLatin1String("connector") ? m_rig.connector->path()
                                                                : m_rig.man->path();
    const QDBusReply<QString> xml = Rigbus::bus().call(QDBusMessage::createMethodCall(
        m_rig.man->service(), path, QStringLiteral("org.freedesktop.DBus.Introspectable"),
        QStringLiteral("Introspect")));
    QVERIFY(xml.isValid());
    QVERIFY2(xml.value().contains(element), qPrintable(xml.value()));
    // The contains check would also pass if the interface were served twice. This pattern stops
    // before the bracket, so a second element with extra attributes is counted as well.
    QCOMPARE(xml.value().count(QStringLiteral("<interface name=\"%1\"").arg(interface)), 1);
}

// The description's notes for building the server (storage order, where arguments go) stay
// out of what peers are shown, on every kind of object.
void tst_rigbus_peerview::recordFactsAreNotServed()
{
    for (const QString &path : {QStringLiteral("/RbConnector"), m_rig.connector->path(), m_rig.man->path()}) {
        const QDBusReply<QString> xml = Rigbus::bus().call(QDBusMessage::createMethodCall(
            m_rig.man->service(), path, QStringLiteral("org.freedesktop.DBus.Introspectable"),
            QStringLiteral("Introspect")));
        QVERIFY2(xml.isValid(), qPrintable(path));
        // Guards the next check: a reply describing none of the interfaces would also lack the
        // record notes and pass for the wrong reason.
        QVERIFY2(xml.value().contains(QStringLiteral("<interface name=\"org.rigbus.")), qPrintable(path));
        QVERIFY2(!xml.value().contains(QStringLiteral("org.rigbus.Record")), qPrintable(path));
    }
}

// gdbus lists every member, in the operation order, with the help texts whole and the values live.
void tst_rigbus_peerview::gdbusUnderstandsTheInterface()
{
    // Gives Band a known value, which must show up in the listing below.
    QVERIFY(m_rig.man->putBand(5));
    QString output;
    QCOMPARE(run(QStringLiteral("gdbus"),
                 {QStringLiteral("introspect"), QStringLiteral("--session"), QStringLiteral("--dest"),
                  Rigbus::serviceName(), QStringLiteral("--object-path"), m_rig.man->path()},
                 &output),
             0);
    qsizetype position = output.indexOf(QStringLiteral("interface org.rigbus._RbMan"));
    QVERIFY(position >= 0);
    QStringList methods, props;
    // One operation order is split into two lists because gdbus prints all methods ahead of the
    // properties. Each list keeps its relative order; op.kind selects the table and op.index the
    // row in it.
    for (const Operation &op : operationOrder()) {
        if (op.kind == Operation::Command)
            methods << QLatin1String(commands()[op.index].name) + QLatin1Char('(');
        else
            props << QStringLiteral(" %1 = ").arg(QLatin1String(properties()[op.index].name));
    }
    for (const QString &needle : methods + props) {
        const qsizetype found = output.indexOf(needle, position);
        // Each name must be found strictly after the previous one. A missing name gives -1, and a
        // repeated one is found again at the same position, so both fail.
        QVERIFY2(found > position, qPrintable(needle));
        position = found;
    }
    QVERIFY(output.contains(QStringLiteral("readwrite i Band = 5;")));
    // Expects an unset call sign, which reads as twelve blanks. This holds because the tests that
    // write CallSign come later.
    QVERIFY(output.contains(QStringLiteral("readwrite s CallSign = '            ';")));
    QVERIFY(output.contains(QStringLiteral("Current Repeater shift\r\n-1 = down\r\n0 = simplex\r\n1 = up")));
    QVERIFY(output.contains(
        QStringLiteral("@org.rigbus.InterfaceId(\"{9FC1B9EC-0558-11D2-9FFC-98D048BDA37B}\")")));
    QVERIFY(output.contains(QStringLiteral("@org.rigbus.TypeLibrary.Version(\"38.3\")")));
    // Each command's event must be listed as a signal without arguments.
    for (const Command &c : commands())
        QVERIFY(output.contains(QStringLiteral("      %1();\n").arg(QLatin1String(c.event))));
}

void tst_rigbus_peerview::gdbusReadsAndWrites()
{
    const QString props = QStringLiteral("org.freedesktop.DBus.Properties.");
    // The angle brackets make a variant, and int32 fixes the type inside it. "()" is the empty
    // tuple gdbus prints for a call that returns nothing.
    QCOMPARE(gdbusCall(props + QStringLiteral("Set"),
                       {Rigbus::manInterface(), QStringLiteral("Band"), QStringLiteral("<int32 14>")}),
             (QStringList{QStringLiteral("0"), QStringLiteral("()")}));
    // Reading back through the client shows that the value written by the tool reached the same
    // rig.
    QCOMPARE(m_rig.man->Band().value(), 14);

    QVERIFY(m_rig.man->putCallSign(QStringLiteral("AB")));
    // "AB" comes back padded with ten blanks to twelve characters. The outer brackets and comma
    // are gdbus's notation for a tuple of one element, here a variant.
    QCOMPARE(gdbusCall(props + QStringLiteral("Get"), {Rigbus::manInterface(), QStringLiteral("CallSign")}),
             (QStringList{QStringLiteral("0"), QStringLiteral("(<'AB          '>,)")}));

    QCOMPARE(gdbusCall(props + QStringLiteral("Set"),
                       {Rigbus::manInterface(), QStringLiteral("Freq"), QStringLiteral("<-3.5>")})
                 .at(0),
             QStringLiteral("0"));
    QCOMPARE(m_rig.man->Freq().value(), -3.5);
}

void tst_rigbus_peerview::gdbusCallsCommands()
{
    EventRecorder own;
    auto cookie = m_rig.man->Advise(&own);
    QVERIFY(cookie);
    QCOMPARE(gdbusCall(Rigbus::manInterface() + QStringLiteral(".SetSpot"),
                       {QStringLiteral("7.05"), QStringLiteral("DL1ABCDEFGHIJKLMNO"), QStringLiteral("cq")}),
             (QStringList{QStringLiteral("0"), QStringLiteral("()")}));
    QCOMPARE(own.events, QStringList{QStringLiteral("RaiseSpot")});
    // The call sign sent has 18 characters; the first 12 are kept.
    QCOMPARE(m_rig.man->NewCallSign().value(), QStringLiteral("DL1ABCDEFGHI"));
    QCOMPARE(m_rig.man->NewFreq().value(), 7.05);
    // own is a local object, so its registration ends before it goes out of scope.
    QVERIFY(m_rig.man->Unadvise(*cookie));
}

void tst_rigbus_peerview::gdbusGetsClearErrors_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("error");
    // The variant holds a string. Text that looks like a number must be refused, not converted to
    // an integer.
    QTest::newRow("text for a Long") << "org.freedesktop.DBus.Properties.Set"
                                     << QStringList{Rigbus::manInterface(), QStringLiteral("Band"),
                                                    QStringLiteral("<'5'>")}
                                     << "org.freedesktop.DBus.Error.InvalidArgs";
    QTest::newRow("unknown property") << "org.freedesktop.DBus.Properties.Get"
                                      << QStringList{Rigbus::manInterface(), QStringLiteral("Bnad")}
                                      << "org.freedesktop.DBus.Error.UnknownProperty";
    QTest::newRow("unknown command") << "org.rigbus._RbMan.SetWarp" << QStringList{}
                                     << "org.freedesktop.DBus.Error.UnknownMethod";
}

void tst_rigbus_peerview::gdbusGetsClearErrors()
{
    QFETCH(QString, method);
    QFETCH(QStringList, args);
    QFETCH(QString, error);
    const QStringList result = gdbusCall(method, args);
    QVERIFY(result.at(0) != QLatin1String("0"));
    // gdbus wraps the D-Bus error name in wording of its own, so the name is searched for instead
    // of comparing the whole output.
    QVERIFY2(result.at(1).contains(error), qPrintable(result.at(1)));
}

void tst_rigbus_peerview::dbusMonitorSeesEachEventOnce()
{
    QProcess monitor;
    monitor.setProcessEnvironment(m_bus->processEnvironment());
    monitor.start(
        QStringLiteral("dbus-monitor"),
        {QStringLiteral("--session"), QStringLiteral("type='signal',interface='org.rigbus._RbMan'")});
    QString seen;
    // Collects output in seen without ever clearing it, so the count and order checks at the end
    // cover everything printed since the start. Gives up after ten seconds.
    const auto waitFor = [&](const QString &text) {
        return QTest::qWaitFor(
            [&] {
                seen += QString::fromUtf8(monitor.readAllStandardOutput());
                return seen.contains(text);
            },
            10000);
    };
    // It announces itself (the bus takes its name away as it becomes a monitor) before it watches.
    QVERIFY(waitFor(QStringLiteral("member=NameLost")));
    QVERIFY(m_rig.man->SetMode(Rigbus::rblUSB));
    QVERIFY(m_rig.man->putNewMode(7)); // a write: no signal
    QVERIFY(m_rig.man->SetOK());
    const QString line =
        QStringLiteral("path=%1; interface=org.rigbus._RbMan; member=").arg(m_rig.man->path());
    // SetOK is the last action, and signals of one sender keep their order. Once OK is seen,
    // whatever the earlier calls sent has been printed too.
    QVERIFY(waitFor(line + QStringLiteral("OK")));
    // dbus-monitor runs until it is stopped; waiting afterwards lets the process end before its
    // QProcess is destroyed.
    monitor.kill();
    monitor.waitForFinished();
    // One signal each for SetMode and SetOK. A signal from the write between them, or a second
    // RaiseMode, would make it three. PropertiesChanged belongs to another interface and is
    // filtered out by the match rule.
    QCOMPARE(seen.count(QStringLiteral("interface=org.rigbus._RbMan")), 2);
    QVERIFY(seen.indexOf(line + QStringLiteral("RaiseMode")) < seen.indexOf(line + QStringLiteral("OK")));
}

// Writes and commands that change a value announce it with PropertiesChanged, once, with the
// stored value; writing a value again announces nothing. Listener events stay as they were.
void tst_rigbus_peerview::propertiesChangedOncePerRealChange()
{
    ChangeRecorder recorder;
    QVERIFY(recorder.follow(m_rig.man->service(), m_rig.man->path()));
    EventRecorder listener;
    const auto cookie = m_rig.man->Advise(&listener);
    QVERIFY(cookie);

    // Signals of one sender arrive in order: whatever an action announced comes before the marker.
    qint32 marker = 70000;
    // Runs an action, then writes a marker, and returns the changes announced before the marker,
    // one map per signal. The marker grows with each use (70001, 70002 and so on) because writing
    // the same value again would announce nothing and the marker would never be seen.
    const auto changesOf = [&](const std::function<bool()> &action) {
        recorder.messages.clear();
        QList<QVariantMap> changes;
        if (!action() || !m_rig.man->putlData1(++marker))
            return changes;
        const QVariantMap markerChange{{QStringLiteral("lData1"), QVariant::fromValue(marker)}};
        while (const auto message = recorder.takeNext()) {
            const ChangeRecorder::Change change = ChangeRecorder::changeOf(*message);
            // A badly formed signal, one for another interface or one with invalidated names
            // yields a map that matches no expected result, so the comparison fails and shows the
            // signature.
            if (!change.wellFormed || change.interface != Rigbus::manInterface() ||
                !change.invalidated.isEmpty())
                return QList<QVariantMap>{{{QStringLiteral("malformed"), message->signature()}}};
            if (change.changed == markerChange)
                return changes;
            changes << change.changed;
        }
        // Reached when takeNext has no further message and the marker has not been seen.
        return QList<QVariantMap>{{{QStringLiteral("marker never came"), marker}}};
    };
    const auto one = [](const QVariantMap &change) { return QList<QVariantMap>{change}; };
    const auto i32 = [](qint32 v) { return QVariant::fromValue(v); };

    // Band has a different value at this point, so 1001 is a real change: its signal comes first,
    // then the marker's, and the result has one entry.
    QCOMPARE(changesOf([&] { return m_rig.man->putBand(1001).ok(); }),
             one({{QStringLiteral("Band"), i32(1001)}}));
    QCOMPARE(changesOf([&] { return m_rig.man->putBand(1001).ok(); }), QList<QVariantMap>());
    QCOMPARE(changesOf([&] { return m_rig.man->setProperty(QStringLiteral("Band"), i32(1001)).ok(); }),
             QList<QVariantMap>());
    QCOMPARE(changesOf([&] { return m_rig.man->putCallSign(QStringLiteral("DL1AB")).ok(); }),
             one({{QStringLiteral("CallSign"), QStringLiteral("DL1AB").leftJustified(12)}}));
    // Two trailing blanks make no difference: padded to twelve characters, this equals the stored
    // value, so nothing is announced.
    QCOMPARE(changesOf([&] { return m_rig.man->putCallSign(QStringLiteral("DL1AB  ")).ok(); }),
             QList<QVariantMap>());

    // From here on the listener's list is compared as a whole, so it starts empty.
    listener.events.clear();
    // The command stores its argument in NewBand, not in Band, which still holds 1001.
    QCOMPARE(changesOf([&] { return m_rig.man->SetBand(1002).ok(); }),
             one({{QStringLiteral("NewBand"), i32(1002)}}));
    QCOMPARE(changesOf([&] { return m_rig.man->SetBand(1002).ok(); }), QList<QVariantMap>());
    // Three properties change in one command, and they must arrive together in one signal, not in
    // three. The texts are padded to 12 and 30 characters.
    QCOMPARE(changesOf([&] {
                 return m_rig.man->SetSpot(1.5, QStringLiteral("DL2CD"), QStringLiteral("cq pc")).ok();
             }),
             one({{QStringLiteral("NewFreq"), QVariant::fromValue(1.5)},
                  {QStringLiteral("NewCallSign"), QStringLiteral("DL2CD").leftJustified(12)},
                  {QStringLiteral("NewComment"), QStringLiteral("cq pc").leftJustified(30)}}));
    // This command raises its event but changes no property.
    QCOMPARE(changesOf([&] { return m_rig.man->SetAeqB().ok(); }), QList<QVariantMap>());
    // Every command still raised its event, changed or not; the writes raised none.
    QCOMPARE(listener.events, (QStringList{QStringLiteral("RaiseBand"), QStringLiteral("RaiseBand"),
                                           QStringLiteral("RaiseSpot"), QStringLiteral("RaiseAeqB")}));
    QVERIFY(m_rig.man->Unadvise(*cookie));
}

QTEST_GUILESS_MAIN(tst_rigbus_peerview)
#include "tst_rigbus_peerview.moc"
