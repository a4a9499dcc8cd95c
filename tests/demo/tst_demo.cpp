// SPDX-License-Identifier: GPL-3.0-or-later
// ./run-panel as a newcomer starts it, with this build and without its bootstrap: with no relay
// module it starts the demo station, which follows hamlib's dummy rig onto the simulated module;
// its profile keeps the user's settings file out of it; and when it ends, on SIGTERM, on Ctrl-C
// or when its panel closes, nothing it started is left running. With a module, or with
// --no-demo, it is the panel alone, as it always was.
#include "ChildGuard.h"
#include "PrivateBus.h"
#include "Pty.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <csignal>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const int StartMs = 120000; // a bound for the station to come up, even under the sanitizers
const int FollowMs = 30000;
const QString Ready = QStringLiteral("Close the panel or press Ctrl-C");
// A line of the simulator's once the 20 m row's antenna, Beam, has put 1010 on relays 13 to 16
// and the inhibit relay 12 has closed.
const QRegularExpression
    On20m(QStringLiteral("(?m)^0x[0-9a-f]{2}  relay .*relays 1-16: 0000 0000 0001 1010  "));

struct ProcInfo
{
    pid_t ppid = 0;
    pid_t pgid = 0;
    char state = '?';
};

// From /proc/PID/stat; none when the process is gone.
std::optional<ProcInfo> procInfo(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray text = stat.readAll();
    // "pid (comm) state ppid pgrp ...": comm may hold blanks and parentheses.
    const qsizetype close = text.lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    const QList<QByteArray> fields = text.mid(close + 2).split(' ');
    if (fields.size() < 3)
        return std::nullopt;
    return ProcInfo{pid_t(fields.at(1).toInt()), pid_t(fields.at(2).toInt()), fields.at(0).at(0)};
}

// Running: there, and not a zombie waiting for its parent.
bool running(pid_t pid)
{
    const auto info = procInfo(pid);
    return info && info->state != 'Z';
}

QString programOf(pid_t pid)
{
    return QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid))).fileName();
}

QList<pid_t> allProcesses()
{
    QList<pid_t> pids;
    for (const QString &name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const int pid = name.toInt(&number);
        if (number)
            pids << pid_t(pid);
    }
    return pids;
}

// Every process of the group `leader` leads, and every descendant of `leader`, by program name.
QMap<pid_t, QString> stationProcesses(pid_t leader)
{
    QMap<pid_t, ProcInfo> all;
    for (pid_t pid : allProcesses()) {
        if (const auto info = procInfo(pid))
            all.insert(pid, *info);
    }
    QMap<pid_t, QString> found;
    for (auto it = all.cbegin(); it != all.cend(); ++it) {
        bool ours = it->pgid == leader;
        for (pid_t up = it.key(); !ours && up > 1 && all.contains(up); up = all.value(up).ppid)
            ours = up == leader;
        if (ours && it->state != 'Z')
            found.insert(it.key(), programOf(it.key()));
    }
    return found;
}

// Programs left to this test (its subreaper role) by a parent that went: anything but `known`.
QStringList strays(const QList<pid_t> &known)
{
    QStringList left;
    for (pid_t pid : allProcesses()) {
        const auto info = procInfo(pid);
        if (!info || info->ppid != getpid() || known.contains(pid))
            continue;
        if (info->state == 'Z') {
            waitpid(pid, nullptr, WNOHANG); // ended: only its exit status was left
            continue;
        }
        left << QStringLiteral("%1 (pid %2)").arg(programOf(pid)).arg(pid);
    }
    return left;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// ./run-panel with a settings folder, a state folder and a data folder of the test's, and its
// output kept to look for lines.
class RunPanel
{
public:
    RunPanel(const QString &home, const QString &busAddress, const QStringList &args)
    {
        m_script.setProcessChannelMode(QProcess::MergedChannels);
        ChildGuard::guard(m_script); // a process group of its own, as a terminal gives it
        QObject::connect(&m_script, &QProcess::readyRead, [this] {
            const QString text = QString::fromUtf8(m_script.readAll());
            m_log += text;
            for (const QString &line : text.split(u'\n', Qt::SkipEmptyParts))
                fprintf(stderr, "[run-panel] %s\n", qPrintable(line));
        });
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_STATE_HOME"), home + QStringLiteral("/state"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("TARN_NO_BOOTSTRAP"), QStringLiteral("1"));
        env.insert(QStringLiteral("TARN_BUILD_DIR"), QStringLiteral(TARN_BUILD_DIR));
        m_script.setProcessEnvironment(env);
        m_script.start(QStringLiteral(TARN_SOURCE_DIR "/run-panel"), args);
        m_script.waitForStarted();
        m_pid = pid_t(m_script.processId());
    }
    ~RunPanel()
    {
        if (m_script.state() != QProcess::NotRunning) {
            ::kill(m_pid, SIGTERM);
            if (!m_script.waitForFinished(30000))
                m_script.kill();
        }
    }

    // Its process id, also once it has ended.
    pid_t pid() const { return m_pid; }
    QProcess &process() { return m_script; }
    QString log() const { return m_log; }
    bool ended() const { return m_script.state() == QProcess::NotRunning; }
    // The first capture of `pattern` in what it printed.
    QString find(const QString &pattern) const
    {
        return QRegularExpression(pattern).match(m_log).captured(1);
    }

private:
    QProcess m_script;
    pid_t m_pid = 0;
    QString m_log;
};

QString run(const QString &program, const QStringList &args, const QString &busAddress, int *exitCode)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
    process.setProcessEnvironment(env);
    process.start(program, args);
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
    }
    *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// The first line of the answer to GET /.
QByteArray statusOfPage(const QUrl &url)
{
    QTcpSocket socket;
    socket.connectToHost(url.host(), quint16(url.port()));
    if (!socket.waitForConnected(10000))
        return socket.errorString().toUtf8();
    socket.write("GET / HTTP/1.1\r\nHost: " + url.authority().toUtf8() + "\r\nConnection: close\r\n\r\n");
    while (!socket.canReadLine() && socket.waitForReadyRead(10000)) {
    }
    return socket.readLine().trimmed();
}

} // namespace

class TestDemo : public QObject
{
    Q_OBJECT

    std::unique_ptr<PrivateBus> m_bus;
    QTemporaryDir m_home;

    QString userIni() const { return m_home.filePath(QStringLiteral("config/Tarn-Relays/Tarn-Relays.ini")); }
    QString demoFolder() const { return m_home.filePath(QStringLiteral("state/tarn-relays-demo")); }

    void writeUserIni(const QString &text)
    {
        QVERIFY(QDir().mkpath(QFileInfo(userIni()).absolutePath()));
        QFile file(userIni());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(text.toUtf8()), qint64(text.toUtf8().size()));
    }

private slots:
    void initTestCase()
    {
        // Whatever a parent leaves behind comes to this test, so that nothing can slip away unseen.
        QCOMPARE(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        m_bus = PrivateBus::startAsSessionBus();
        QVERIFY(m_bus);
    }

    void init()
    {
        QVERIFY(m_home.isValid());
        QDir(m_home.path()).removeRecursively();
        QVERIFY(QDir().mkpath(m_home.path()));
    }

    void station_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("sessionBus");      // false: no session bus, the demo brings its own
        QTest::addColumn<QString>("userSettings"); // null: the user has no settings file
        QTest::addColumn<QString>("end"); // "SIGTERM", "Ctrl-C" (SIGINT to the group), "panel closed"
        QTest::addColumn<int>("exitCode");
        const QString absent =
            QStringLiteral("[Ports]\nCOM1=/dev/tarn-demo-absent\n[StartUp]\nMeter-ComPort=1\n");
        QTest::newRow("--demo, session bus, SIGTERM")
            << QStringList{"--demo"} << true << QString() << "SIGTERM" << 143;
        QTest::newRow("no module, session bus, Ctrl-C") << QStringList{} << true << absent << "Ctrl-C" << 130;
        QTest::newRow("no module, no session bus, panel closed")
            << QStringList{} << false << absent << "panel closed" << 0;
        QTest::newRow("--demo, no session bus, Ctrl-C")
            << QStringList{"--demo"} << false << absent << "Ctrl-C" << 130;
    }

    void station()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, sessionBus);
        QFETCH(QString, userSettings);
        QFETCH(QString, end);
        QFETCH(int, exitCode);
        if (!userSettings.isNull())
            writeUserIni(userSettings);
        const QByteArray userBefore = readFile(userIni());
        const QString noBus = QStringLiteral("unix:path=") + m_home.filePath(QStringLiteral("no-bus"));

        RunPanel script(m_home.path(), sessionBus ? m_bus->address() : noBus, args);
        QTRY_VERIFY_WITH_TIMEOUT(script.log().contains(Ready) || script.ended(), StartMs);
        QVERIFY2(!script.ended(), qPrintable(script.log()));
        if (args.contains(QLatin1String("--demo")))
            QVERIFY(script.log().contains(QLatin1String("Asked for the demo")));
        else
            QVERIFY(script.log().contains(QLatin1String("No relay module at /dev/tarn-demo-absent")));

        const QString rigPort =
            script.find(QStringLiteral("rigctl -m 2 -r 127\\.0\\.0\\.1:(\\d+) F 14074000"));
        const QUrl page(script.find(QStringLiteral("page +(http://127\\.0\\.0\\.1:\\d+/)")));
        QVERIFY(!rigPort.isEmpty());
        QVERIFY(page.isValid() && page.port() > 0);
        QString address = m_bus->address();
        if (!sessionBus) {
            address = script.find(QStringLiteral("export DBUS_SESSION_BUS_ADDRESS=(\\S+)"));
            QCOMPARE(address, QStringLiteral("unix:path=") + demoFolder() + QStringLiteral("/bus"));
        } else {
            QVERIFY(script.log().contains(QLatin1String("the session bus")));
        }

        // Everything the station runs, and Rigbus, activated on its bus.
        QMap<pid_t, QString> station = stationProcesses(script.pid());
        QStringList expected{"relay-module-sim", "rigctld", "rigbus-hamlib", "Tarn_Relays", "tarn-web"};
        if (!sessionBus)
            expected << QStringLiteral("dbus-daemon");
        for (const QString &program : std::as_const(expected))
            QVERIFY2(station.values().contains(program),
                     qPrintable(program + QStringLiteral(" is not running")));
        const pid_t panel = station.key(QStringLiteral("Tarn_Relays"));
        pid_t rigbus = 0;
        {
            QDBusConnection bus = QDBusConnection::connectToBus(address, QStringLiteral("demo"));
            QVERIFY(bus.isConnected());
            const auto owner = bus.interface()->servicePid(QStringLiteral("org.rigbus.Rigbus"));
            QVERIFY2(owner.isValid(), qPrintable(owner.error().message()));
            rigbus = pid_t(owner.value());
        }
        QDBusConnection::disconnectFromBus(QStringLiteral("demo"));
        QCOMPARE(programOf(rigbus), QStringLiteral("Rigbus"));
        station.insert(rigbus, QStringLiteral("Rigbus"));

        // The dummy rig to 20 m: the panel puts the 20 m row's antenna on the simulated module.
        int status = -1;
        run(QStringLiteral("rigctl"), {"-m", "2", "-r", "127.0.0.1:" + rigPort, "F", "14074000"}, address,
            &status);
        QCOMPARE(status, 0);
        QVERIFY(!script.log().contains(On20m));
        QTRY_VERIFY_WITH_TIMEOUT(script.log().contains(On20m), FollowMs);
        QCOMPARE(run(QStringLiteral(RIGBUS_CLI), {"get", "Band"}, address, &status), QStringLiteral("5"));
        QCOMPARE(status, 0);
        QCOMPARE(statusOfPage(page), QByteArray("HTTP/1.1 200 OK"));

        // The demo's own profile, the user's file untouched.
        const QString profile = demoFolder() + QStringLiteral("/config/Tarn-Relays/Tarn-Relays.ini");
        QVERIFY(readFile(profile).contains("COM1=" + QFile::encodeName(demoFolder()) + "/relay-module\n"));

        if (end == QLatin1String("SIGTERM"))
            QCOMPARE(::kill(script.pid(), SIGTERM), 0);
        else if (end == QLatin1String("Ctrl-C"))
            QCOMPARE(::kill(-script.pid(), SIGINT), 0);
        else
            QCOMPARE(::kill(panel, SIGTERM), 0); // as the window's close does: SignalWatcher closes it
        QVERIFY(script.process().waitForFinished(60000));
        QCOMPARE(script.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(script.process().exitCode(), exitCode);

        // Nothing it started runs once it has ended.
        QStringList left;
        for (auto it = station.cbegin(); it != station.cend(); ++it) {
            if (running(it.key()))
                left << QStringLiteral("%1 (pid %2)").arg(*it).arg(it.key());
        }
        QVERIFY2(left.isEmpty(), qPrintable(left.join(QStringLiteral(", "))));
        for (auto [pid, program] : stationProcesses(script.pid()).asKeyValueRange())
            left << QStringLiteral("%1 (pid %2)").arg(program).arg(pid);
        QVERIFY2(left.isEmpty(), qPrintable(left.join(QStringLiteral(", "))));
        left = strays({pid_t(m_bus->daemonPid())});
        QVERIFY2(left.isEmpty(), qPrintable(left.join(QStringLiteral(", "))));
        QVERIFY(!QFileInfo::exists(demoFolder() + QStringLiteral("/relay-module")));

        QCOMPARE(readFile(userIni()), userBefore);
        QCOMPARE(QFileInfo::exists(userIni()), !userSettings.isNull());

        // Under the sanitizers, a report of any program's: in the terminal or in the demo's log.
        const QString said =
            script.log() + QString::fromUtf8(readFile(demoFolder() + QStringLiteral("/log")));
        for (const char *report : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"})
            QVERIFY2(!said.contains(QLatin1String(report)), report);
    }

    void panelAlone_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("modulePresent");
        QTest::newRow("the module is there") << QStringList{} << true;
        QTest::newRow("--no-demo without the module") << QStringList{"--no-demo"} << false;
    }

    // The panel alone, on the user's own settings: the script becomes the panel.
    void panelAlone()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, modulePresent);
        Pty module;
        QVERIFY(module.isValid());
        const QString device = modulePresent ? module.slavePath() : QStringLiteral("/dev/tarn-demo-absent");
        writeUserIni(QStringLiteral("[Ports]\nCOM1=%1\n[StartUp]\nMeter-ComPort=1\n").arg(device));

        RunPanel script(m_home.path(), m_bus->address(), args);
        const QString panel = QStringLiteral(TARN_BUILD_DIR "/relaypanel/Tarn_Relays");
        QTRY_VERIFY_WITH_TIMEOUT(
            script.ended() || QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(script.pid())) == panel,
            StartMs);
        QVERIFY2(!script.ended(), qPrintable(script.log()));
        QTRY_VERIFY_WITH_TIMEOUT(
            QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("org.tarn.Relays")),
            StartMs);
        const auto owner =
            QDBusConnection::sessionBus().interface()->servicePid(QStringLiteral("org.tarn.Relays"));
        QCOMPARE(pid_t(owner.value()), script.pid());
        QCOMPARE(stationProcesses(script.pid()).values(), QStringList{QStringLiteral("Tarn_Relays")});
        QVERIFY(!script.log().contains(QLatin1String("demo station")));
        QVERIFY(!QFileInfo::exists(demoFolder()));
        QDBusInterface panelOnBus(QStringLiteral("org.tarn.Relays"), QStringLiteral("/Panel"),
                                  QStringLiteral("org.tarn.Relays.Panel"), QDBusConnection::sessionBus());
        if (modulePresent) {
            // The panel on the user's module, ending as it always did.
            QTRY_VERIFY_WITH_TIMEOUT(panelOnBus.property("PortOpen").toBool(), FollowMs);
            QCOMPARE(::kill(script.pid(), SIGTERM), 0);
            QVERIFY(script.process().waitForFinished(30000));
            QCOMPARE(script.process().exitCode(), 0);
        } else {
            QVERIFY(!panelOnBus.property("PortOpen").toBool());
            ::kill(script.pid(), SIGKILL); // its message box about the port waits for the operator
            QVERIFY(script.process().waitForFinished(30000));
        }
    }
};

QTEST_GUILESS_MAIN(TestDemo)
#include "tst_demo.moc"
