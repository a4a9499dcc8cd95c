// SPDX-License-Identifier: GPL-3.0-or-later
// The rigbus command-line client and the server's own command line, run as programs.
#include "BusTest.h"
#include "RbConnector.h"
#include "RbMan.h"
#include "RbManListener.h"
#include "Registration.h"
#include "RigbusHold.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

using namespace BusTest;

namespace {

// Runs the built client and server programs as child processes on a private bus and judges them by
// exit code, standard output and standard error. initTestCase() makes that bus the session bus of
// the test process too, so the in-process proxies and the programs reach the same server. run()
// serves programs that end by themselves, while the two watch tests drive a QProcess directly
// because they must act while it runs. State lasts between runs only while the test holds the
// shared object or a connector, and the tests for a failing server and a quoted path each start a
// second bus.
const QString Cli = QStringLiteral(TARN_BUILD_DIR "/rigbus/rigbus");
const QString Server = QStringLiteral(TARN_BUILD_DIR "/rigbus/Rigbus");

struct Outcome
{
    // Exit code, or -1 when the program did not exit normally, so a crash cannot pass for an
    // expected 0, 1 or 2.
    int code;
    QString out;
    QString err;
};

} // namespace

class tst_rigbus_cli : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void usage_data();
    void usage();
    void getSetAndCall();
    void dumpListsEveryProperty();
    void watchPrintsEventsAsTheyCome();
    void watchEndsCleanlyOnInterrupt();
    void unreachableServerIsAFailure();
    void serverVersionRecord();
    void serverRegistration();
    void registeredPathWithSpacesActivates();

private:
    Outcome run(const QString &program, const QStringList &args,
                const QProcessEnvironment &env = QProcessEnvironment());

    // Null until initTestCase() has run; run() takes its environment from here whenever the caller
    // passes none.
    std::unique_ptr<PrivateBus> m_bus;
};

void tst_rigbus_cli::initTestCase()
{
    m_bus = std::make_unique<PrivateBus>();
    QVERIFY2(m_bus->start(), qPrintable(m_bus->errorString()));
    m_bus->useAsSessionBus();
}

// An empty `env` stands for the shared private bus. waitForFinished() returns false both on a
// timeout and when the process has already ended, so the loop also looks at the state; between the
// 10 ms waits it processes events, without which a listener in this process could not answer a
// command the program is running.
Outcome tst_rigbus_cli::run(const QString &program, const QStringList &args, const QProcessEnvironment &env)
{
    QProcess process;
    process.setProcessEnvironment(env.isEmpty() ? m_bus->processEnvironment() : env);
    process.start(program, args);
    // Our own listeners stay served while the program runs.
    while (!process.waitForFinished(10) && process.state() != QProcess::NotRunning)
        QCoreApplication::processEvents();
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

void tst_rigbus_cli::usage_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    // `message` is a fragment to be found, not the whole output; usage() looks for it on standard
    // output when the code is 0 and on standard error otherwise.
    const auto row = [](const char *tag, const QStringList &args, int code, const char *message) {
        QTest::newRow(tag) << args << code << QString::fromUtf8(message);
    };
    row("help", {"--help"}, 0, "Usage: rigbus");
    row("version", {"--version"}, 0, "rigbus " TARN_VERSION "\n");
    row("nothing", {}, 2, "rigbus: no command given");
    row("unknown command", {"frobnicate"}, 2, "unknown command 'frobnicate'");
    row("unknown option", {"--loud", "dump"}, 2, "unknown option '--loud'");
    row("timeout without value", {"--timeout"}, 2, "--timeout needs a positive number");
    row("unknown property", {"get", "Bnad"}, 2, "no property named 'Bnad'");
    row("wrong case", {"get", "band"}, 2, "(did you mean Band?)");
    row("get without name", {"get"}, 2, "get takes NAME");
    row("text for a Long", {"set", "Band", "five"}, 2, "Band: 'five' is not a Long");
    // One above the largest 32-bit signed value, 2147483647, so the range check must refuse it
    // although it is a whole number.
    row("Long too large", {"set", "Band", "2147483648"}, 2,
        "is not a Long (a whole number from -2147483648 to 2147483647)");
    row("not a Double", {"set", "Freq", "14,074"}, 2, "Freq: '14,074' is not a Double");
    row("unknown command name", {"call", "SetWarp", "9"}, 2, "no command named 'SetWarp'");
    row("missing argument", {"call", "SetRPT", "600"}, 2,
        "SetRPT takes 2 argument(s): KhzShift (Long), Direction (Long)");
    // Three arguments are the right number, so the count check passes and the message has to name
    // the first one, whose value is bad.
    row("bad argument", {"call", "SetClarifier", "x", "0", "0"}, 2,
        "SetClarifier, argument KhzOffset: 'x' is not a Double");
    row("watch count", {"watch", "--count", "0"}, 2, "--count needs a positive number");
}

void tst_rigbus_cli::usage()
{
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QString, message);
    // A server left from an earlier test or row may still be ending. Its name must be gone first,
    // or the last check could not tell whether this run started one.
    QTRY_VERIFY_WITH_TIMEOUT(serverOwner().isEmpty(), 10000);
    const Outcome outcome = run(Cli, args);
    QCOMPARE(outcome.code, code);
    QVERIFY2((code == 0 ? outcome.out : outcome.err).contains(message),
             qPrintable(outcome.out + outcome.err));
    QVERIFY(serverOwner().isEmpty()); // bad usage never starts the server
}

void tst_rigbus_cli::getSetAndCall()
{
    // Someone has to hold the shared object, or it ends with each rigbus run.
    const RigbusHold rig = holdRigbus();
    QVERIFY(rig);
    RbMan *man = rig.man.get();
    EventRecorder own;
    QVERIFY(man->Advise(&own));

    QCOMPARE(run(Cli, {"set", "Band", "7"}).code, 0);
    QCOMPARE(man->Band().value(), 7);
    QCOMPARE(run(Cli, {"get", "Band"}).out, QStringLiteral("7\n"));
    QCOMPARE(run(Cli, {"set", "Freq", "14.074"}).code, 0);
    QCOMPARE(run(Cli, {"get", "Freq"}).out, QStringLiteral("14.074\n"));
    QCOMPARE(run(Cli, {"get", "CallSign"}).out, QStringLiteral("            \n"));
    // Writing properties raises no event; only the command below does.
    QVERIFY(own.events.isEmpty());

    // The call sign has 18 characters and is cut to 12, "DL1ABCDEFGHI"; the 5-character comment is
    // padded with 25 spaces to 30. The events are compared with no further wait, which relies on a
    // command answering only after its listeners were told.
    const Outcome spot =
        run(Cli, {"--timeout", "5000", "call", "SetSpot", "7.05", "DL1ABCDEFGHIJKLMNO", "cq dx"});
    QCOMPARE(spot.code, 0);
    QCOMPARE(own.events, QStringList{QStringLiteral("RaiseSpot")});
    QCOMPARE(man->NewCallSign().value(), QStringLiteral("DL1ABCDEFGHI"));
    QCOMPARE(man->NewComment().value(), QStringLiteral("cq dx").leftJustified(30));
}

void tst_rigbus_cli::dumpListsEveryProperty()
{
    const RigbusHold rig = holdRigbus();
    QVERIFY(rig);
    RbMan *man = rig.man.get();
    // Embedded quotes make the dump escape them as \", and -1 shows that the sign is kept.
    QVERIFY(man->putTransceiver(QStringLiteral("FT-1000 \"MP\"")));
    QVERIFY(man->putRPT(-1));
    const Outcome dump = run(Cli, {"dump"});
    QCOMPARE(dump.code, 0);
    const QStringList lines = dump.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // One line for each property, so adding or removing one changes this number; the first and
    // last names below pin the order as well.
    QCOMPARE(lines.size(), 59);
    QCOMPARE(lines.constFirst(), QStringLiteral("NewsData = \"\""));
    QCOMPARE(lines.constLast(), QStringLiteral("NewDual = 0"));
    QVERIFY(lines.contains(QStringLiteral("RPT = -1")));
    QVERIFY(lines.contains(QStringLiteral("CallSign = \"            \"")));
    QVERIFY(lines.contains(QStringLiteral("Transceiver = \"FT-1000 \\\"MP\\\"\"")));
}

void tst_rigbus_cli::watchPrintsEventsAsTheyCome()
{
    const RigbusHold rig = holdRigbus();
    QVERIFY(rig);
    RbMan *man = rig.man.get();
    QProcess watch;
    watch.setProcessEnvironment(m_bus->processEnvironment());
    watch.start(Cli, {QStringLiteral("watch"), QStringLiteral("--count"), QStringLiteral("2")});
    QString err;
    // Events raised before watch is listening would be lost, so wait for its notice. The text is
    // gathered in `err` because it may arrive in pieces, and the path in it shows that watch
    // joined the same shared object.
    QVERIFY(QTest::qWaitFor(
        [&] {
            err += QString::fromUtf8(watch.readAllStandardError());
            return err.contains(QStringLiteral("watching the events of ") + man->path());
        },
        10000));
    QVERIFY(man->SetFreq(3.6));
    QVERIFY(man->SetMode(Rigbus::rblLSB));
    QVERIFY(QTest::qWaitFor([&] { return watch.state() == QProcess::NotRunning; }, 10000));
    QCOMPARE(watch.exitCode(), 0);
    // The notice went to standard error, so standard output holds the event names alone and can be
    // compared whole, order included.
    QCOMPARE(QString::fromUtf8(watch.readAllStandardOutput()), QStringLiteral("RaiseFreq\nRaiseMode\n"));
}

void tst_rigbus_cli::watchEndsCleanlyOnInterrupt()
{
    // This connector keeps the server running after watch has gone, so the count can be seen to
    // fall from 2 to 1.
    auto connector = RbConnector::create();
    QVERIFY(connector);
    QProcess watch;
    watch.setProcessEnvironment(m_bus->processEnvironment());
    watch.start(Cli, {QStringLiteral("watch")});
    QString err;
    QVERIFY(QTest::qWaitFor(
        [&] {
            err += QString::fromUtf8(watch.readAllStandardError());
            return err.contains(QStringLiteral("watching"));
        },
        10000));
    QCOMPARE(connectorCount(), 2);
    ::kill(pid_t(watch.processId()), SIGINT);
    QVERIFY(QTest::qWaitFor([&] { return watch.state() == QProcess::NotRunning; }, 10000));
    // A process killed by SIGINT would report CrashExit, so this holds only if watch handles the
    // signal and returns by itself.
    QCOMPARE(watch.exitStatus(), QProcess::NormalExit);
    QCOMPARE(watch.exitCode(), 0);
    QTRY_COMPARE(connectorCount(), 1);
}

void tst_rigbus_cli::unreachableServerIsAFailure()
{
    // The argument is the command the bus runs to start the server. /bin/false exits at once
    // without taking the name, so activation fails. Only the child gets this bus's environment;
    // the test process stays on the shared one.
    PrivateBus broken(QStringLiteral("/bin/false"));
    QVERIFY2(broken.start(), qPrintable(broken.errorString()));
    const Outcome outcome = run(Cli, {"get", "Band"}, broken.processEnvironment());
    // Failure to reach the server is 1, distinct from the 2 that bad usage gives.
    QCOMPARE(outcome.code, 1);
    QVERIFY2(outcome.err.startsWith(QStringLiteral("rigbus: cannot reach the Rigbus server: ")),
             qPrintable(outcome.err));
    QCOMPARE(outcome.err.count(QLatin1Char('\n')), 1);
}

void tst_rigbus_cli::serverVersionRecord()
{
    const Outcome version = run(Server, {"--version"});
    QCOMPARE(version.code, 0);
    for (const char *text :
         {"Rigbus 1.04", "File description: EXE Active X", "Internal name: Rigbus",
          "Type library: Rigbus 38.3", "This component allows a link from Tunedesk to Quillo 5."})
        QVERIFY2(version.out.contains(QString::fromUtf8(text)), text);
    QCOMPARE(run(Server, {"surplus"}).code, 2);
    QCOMPARE(run(Server, {"--regserver", "--unregserver"}).code, 2);
    QVERIFY(run(Server, {"--no-such-option"}).code != 0);
}

void tst_rigbus_cli::serverRegistration()
{
    QTemporaryDir data;
    QProcessEnvironment env = m_bus->processEnvironment();
    // The service file goes to a temporary directory, so the user's own D-Bus registrations are
    // not touched.
    env.insert(QStringLiteral("XDG_DATA_HOME"), data.path());
    const QString file = data.filePath(QStringLiteral("dbus-1/services/org.rigbus.Rigbus.service"));

    QCOMPARE(run(Server, {"--regserver"}, env).code, 0);
    QFile service(file);
    QVERIFY(service.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(service.readAll()),
             QStringLiteral("[D-BUS Service]\nName=org.rigbus.Rigbus\nExec=%1\n")
                 .arg(QFileInfo(Server).absoluteFilePath()));
    service.close();
    QCOMPARE(run(Server, {"--unregserver"}, env).code, 0);
    QVERIFY(!QFile::exists(file));
    // Removing a registration that is no longer there still counts as success.
    QCOMPARE(run(Server, {"--unregserver"}, env).code, 0);
}

// The bus reads Exec like a shell; a program under a path with spaces and quotes still starts.
void tst_rigbus_cli::registeredPathWithSpacesActivates()
{
    QTemporaryDir dir;
    // The apostrophe matters as much as the spaces: it would end a single-quoted string unless it
    // is escaped.
    const QString folder = dir.filePath(QStringLiteral("Ham's rig tools"));
    QVERIFY(QDir().mkpath(folder));
    const QString program = folder + QStringLiteral("/Rigbus");
    QVERIFY(QFile::link(Server, program));
    const QString contents = Registration::serviceFileContents(program);
    // Takes everything after "Exec=" and trims the newline, which works because Exec is the last
    // line of the file.
    const QString exec = contents.section(QStringLiteral("Exec="), 1).trimmed();
    QVERIFY(exec.startsWith(QLatin1Char('\'')));

    PrivateBus bus(exec);
    QVERIFY2(bus.start(), qPrintable(bus.errorString()));
    const Outcome outcome = run(Cli, {"get", "Band"}, bus.processEnvironment());
    QVERIFY2(outcome.code == 0, qPrintable(outcome.err));
    // A new server on its own bus starts with Band at 0, whatever earlier tests set on the shared
    // one.
    QCOMPARE(outcome.out, QStringLiteral("0\n"));
}

// Provides a QCoreApplication without needing a display; QProcess and the D-Bus calls depend on
// its event handling.
QTEST_GUILESS_MAIN(tst_rigbus_cli)
#include "tst_rigbus_cli.moc"
