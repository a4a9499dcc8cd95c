// SPDX-License-Identifier: GPL-3.0-or-later
// The relay panel under faults, as a program: the device vanishes and comes back, another program
// holds the port, Rigbus is killed and started again, the settings file cannot be read, cannot be
// written or holds garbage, the panel is told to end by a signal in the middle of any of that, and
// it is killed in the middle of saving, over and over. The panel keeps working, ends cleanly when
// asked, and its settings file is never left partial: the next start shows the last save made.
#include "PrivateBus.h"
#include "Pty.h"
#include "RelayCodes.h"
#include "Rigbus.h"
#include "RigbusServer.h"
#include "SerialPort.h"
#include "Soak.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using RelayCodes::codeBytes;

// The share of one core a process used over `ms` milliseconds. Keeps the test's event loop going.
double cpuShare(qint64 pid, int ms)
{
    const qint64 before = ProcStats::cpuTicks(pid);
    QElapsedTimer clock;
    clock.start();
    QTest::qWait(ms);
    return double(ProcStats::cpuTicks(pid) - before) / double(::sysconf(_SC_CLK_TCK)) /
           (double(clock.elapsed()) / 1000.0);
}

// The panel's relay module: a pseudo-terminal behind a path of its own, so that the device can
// vanish (the other side closes) and come back under the same name, as a USB adapter under
// /dev/serial/by-id does.
class Module
{
public:
    explicit Module(const QString &link) : m_link(link) { plugIn(); }
    bool plugIn()
    {
        if (!m_pty.isValid() && !m_pty.reopen())
            return false;
        QFile::remove(m_link);
        return QFile::link(m_pty.slavePath(), m_link);
    }
    void unplug()
    {
        m_pty.closeMaster();
        QFile::remove(m_link);
    }
    Pty &pty() { return m_pty; }
    QString path() const { return m_link; }

private:
    Pty m_pty;
    QString m_link;
};

// A panel process (the real Tarn_Relays, or panel-driver, which answers on stdout) with its
// settings folder and bus.
class Panel
{
public:
    Panel(const QString &program, const PrivateBus &bus, const QString &config, bool cannotWrite = false)
    {
        QProcessEnvironment env = bus.processEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // The panel's reports to the operator, on stderr as well.
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("tarn.panel=true"));
        m_process.setProcessEnvironment(env);
        if (cannotWrite) {
            // No file of the panel can grow past a few hundred bytes: the settings file cannot be
            // written, as on a full or read-only disk, whoever runs the test (root ignores file
            // permissions). The serial port's lock file, a process id, still fits.
            m_process.setChildProcessModifier([] {
                ::signal(SIGXFSZ, SIG_IGN);
                const rlimit tiny{256, RLIM_INFINITY};
                ::setrlimit(RLIMIT_FSIZE, &tiny);
            });
        }
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput,
                         [this] { collect(m_process.readAllStandardOutput(), m_out); });
        QObject::connect(&m_process, &QProcess::readyReadStandardError, [this] {
            const QByteArray text = m_process.readAllStandardError();
            collect(text, m_err);
        });
        m_process.start(program, QStringList());
    }
    ~Panel()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    void send(const QString &line) { m_process.write(line.toUtf8() + '\n'); }
    // The first line of stdout (or stderr) after `from` that starts with `prefix`, waiting for it.
    QString waitLine(const QString &prefix, int timeoutMs = 20000, bool stderrToo = false)
    {
        QString found;
        [[maybe_unused]] const bool done = QTest::qWaitFor(
            [&] {
                for (const QStringList *lines : {&m_out, stderrToo ? &m_err : &m_out}) {
                    for (qsizetype i = (lines == &m_out ? m_seen : 0); i < lines->size(); ++i) {
                        if (lines->at(i).contains(prefix) &&
                            (lines != &m_out || lines->at(i).startsWith(prefix))) {
                            found = lines->at(i);
                            if (lines == &m_out)
                                m_seen = i + 1;
                            return true;
                        }
                    }
                }
                return m_process.state() == QProcess::NotRunning;
            },
            timeoutMs);
        return found;
    }
    QString ask(const QString &line)
    {
        send(line);
        return waitLine(QStringLiteral("state ")).mid(6);
    }
    QStringList output() const { return m_out; }
    QStringList errors() const { return m_err; }
    bool waitForEnd(int timeoutMs = 15000)
    {
        return QTest::qWaitFor([this] { return m_process.state() == QProcess::NotRunning; }, timeoutMs);
    }
    bool endedCleanly() const
    {
        return m_process.state() == QProcess::NotRunning && m_process.exitStatus() == QProcess::NormalExit &&
               m_process.exitCode() == 0;
    }
    qint64 pid() const { return m_process.processId(); }

private:
    static void collect(const QByteArray &bytes, QStringList &lines)
    {
        for (const QByteArray &line : bytes.split('\n')) {
            if (!line.isEmpty())
                lines << QString::fromUtf8(line);
        }
    }

    QProcess m_process;
    QStringList m_out, m_err;
    qsizetype m_seen = 0;
};

// The [StartUp] section as a reader other than the panel sees it: key=value lines.
QMap<QString, QString> startUp(const QString &file)
{
    QFile ini(file);
    QMap<QString, QString> values;
    if (!ini.open(QIODevice::ReadOnly))
        return values;
    bool inside = false;
    for (const QByteArray &raw : ini.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw);
        if (line.startsWith(QLatin1Char('['))) {
            inside = line == QLatin1String("[StartUp]");
        } else if (inside && line.contains(QLatin1Char('='))) {
            values.insert(line.section(QLatin1Char('='), 0, 0), line.section(QLatin1Char('='), 1));
        }
    }
    return values;
}

// The relay lamps a store holds, as panel-driver prints them: "010000000000".
QString storedLamps(const QMap<QString, QString> &values)
{
    QString lamps;
    for (int k = 1; k <= 12; ++k)
        lamps += values.value(QStringLiteral("RelayStatus%1").arg(k)) == QLatin1String("True")
                     ? QLatin1Char('1')
                     : QLatin1Char('0');
    return lamps;
}

// Every one of the 38 keys is there, each with a value of its kind. (Lines of a garbled file that
// happen to read as other keys may be kept beside them.)
bool complete(const QMap<QString, QString> &values, QString *why)
{
    QStringList keys{QStringLiteral("Meter-ComPort"), QStringLiteral("Meter-ComSettings"),
                     QStringLiteral("Position-Left"), QStringLiteral("Position-Top")};
    for (int k = 1; k <= 12; ++k)
        keys << QStringLiteral("Relay%1").arg(k) << QStringLiteral("RelayStatus%1").arg(k);
    for (int b = 1; b <= 10; ++b)
        keys << QStringLiteral("BandStatus%1").arg(b);
    for (const QString &key : std::as_const(keys)) {
        const QString value = values.value(key);
        const bool flag = key.contains(QLatin1String("Status"));
        if (value.isEmpty() || (flag && value != QLatin1String("True") && value != QLatin1String("False"))) {
            *why = QStringLiteral("%1=%2").arg(key, value);
            return false;
        }
    }
    return true;
}

const QString Driver = QStringLiteral(PANEL_DRIVER);
const QString Program = QStringLiteral(TARN_RELAYS);

} // namespace

class tst_panel_faults : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void deviceVanishesAndComesBack();
    void portHeldByAnotherProgram();
    void rigbusKilledAndStartedAgain();
    void settingsFileFaults_data();
    void settingsFileFaults();
    void endsOnSignals_data();
    void endsOnSignals();
    void killedInTheMiddleOfSaves();

private:
    QString iniPath() const { return m_config->filePath(QStringLiteral("Tarn-Relays/Tarn-Relays.ini")); }
    // Every file in the settings folder with its size and age, for failure messages.
    QString folderListing() const
    {
        QStringList files;
        const QDir folder(m_config->filePath(QStringLiteral("Tarn-Relays")));
        for (const QFileInfo &file : folder.entryInfoList(QDir::Files | QDir::Hidden)) {
            files << QStringLiteral("%1 (%2 bytes, %3 ms old)")
                         .arg(file.fileName())
                         .arg(file.size())
                         .arg(file.lastModified().msecsTo(QDateTime::currentDateTime()));
        }
        return files.join(QStringLiteral(", "));
    }
    void writeIni(const QByteArray &startUp);
    bool rig(const QStringList &arguments);

    std::unique_ptr<PrivateBus> m_bus;
    std::unique_ptr<QTemporaryDir> m_config;
    std::unique_ptr<Module> m_module;
};

void tst_panel_faults::initTestCase()
{
    m_bus = PrivateBus::startAsSessionBus();
    QVERIFY(m_bus);
}

void tst_panel_faults::init()
{
    m_config = std::make_unique<QTemporaryDir>();
    QVERIFY(m_config->isValid());
    QVERIFY(QDir(m_config->path()).mkpath(QStringLiteral("Tarn-Relays")));
    m_module = std::make_unique<Module>(m_config->filePath(QStringLiteral("relay-module")));
    QVERIFY(m_module->pty().isValid());
}

void tst_panel_faults::cleanup()
{
    m_module.reset();
    m_config.reset();
}

void tst_panel_faults::writeIni(const QByteArray &startUp)
{
    QFile ini(iniPath());
    QVERIFY(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ini.write("[Ports]\nCOM1=" + m_module->path().toUtf8() + "\n[StartUp]\n" + startUp);
}

// The rig program: one `rigbus` command line on the test's bus.
bool tst_panel_faults::rig(const QStringList &arguments)
{
    QProcess cli;
    cli.setProcessEnvironment(m_bus->processEnvironment());
    cli.start(QStringLiteral(RIGBUS_CLI), arguments);
    return cli.waitForFinished(30000) && cli.exitStatus() == QProcess::NormalExit && cli.exitCode() == 0;
}

// The device goes while the panel runs: told in the window, the lamps stay as they were, nothing
// spins on the dead descriptor, clicks are refused; plugged in again, the next start-up (the
// operator opens and closes Setup) finds it, sends the band and the relays work again.
void tst_panel_faults::deviceVanishesAndComesBack()
{
    writeIni("RelayStatus2=True\nBandStatus3=True\n");
    Panel panel(Driver, *m_bus, m_config->path());
    QVERIFY(panel.waitLine(QStringLiteral("started ")).contains(QLatin1String("port=open")));
    QCOMPARE(m_module->pty().readExactly(4), codeBytes(3));
    QVERIFY(panel.ask(QStringLiteral("click relay 1"))
                .startsWith(QLatin1String("110000000000 band=3 port=open")));
    QCOMPARE(m_module->pty().readExactly(1), QByteArray("\x01"));

    m_module->unplug();
    QVERIFY(QTest::qWaitFor(
        [&] { return panel.ask(QStringLiteral("state")).contains(QLatin1String("port=closed")); }, 10000));
    const QString gone = panel.ask(QStringLiteral("state"));
    QVERIFY2(gone.startsWith(QLatin1String("110000000000 band=3")) && gone.contains(QLatin1String("lost")),
             qPrintable(gone));
    // A panel that kept polling a vanished device would burn a core; a tenth is a generous bound
    // for two timers and a Band read every 100 ms.
    const double share = cpuShare(panel.pid(), 2000);
    QVERIFY2(share < 0.1, qPrintable(QStringLiteral("%1 of a core while the device is gone").arg(share)));
    const QString refused = panel.ask(QStringLiteral("click relay 3"));
    QVERIFY2(refused.startsWith(QLatin1String("110000000000")) &&
                 refused.contains(QLatin1String("not switched")),
             qPrintable(refused));

    QVERIFY(m_module->plugIn());
    panel.send(QStringLiteral("restart"));
    const QString back = panel.waitLine(QStringLiteral("started "));
    QVERIFY2(back.contains(QLatin1String("110000000000 band=3 port=open status=")), qPrintable(back));
    QCOMPARE(m_module->pty().readExactly(4), codeBytes(3));
    QVERIFY(panel.ask(QStringLiteral("click relay 3")).startsWith(QLatin1String("111000000000")));
    QCOMPARE(m_module->pty().readExactly(1), QByteArray("\x05"));
    QVERIFY(!panel.output().join(QLatin1Char('\n')).contains(QLatin1String("box ")));

    panel.send(QStringLiteral("close"));
    QVERIFY(panel.waitForEnd());
    QVERIFY(panel.endedCleanly());
    QCOMPARE(storedLamps(startUp(iniPath())), QStringLiteral("111000000000"));
}

// Another program has the device: "not available", nothing sent, the panel runs on without the
// port. Once the other program lets go, the next start-up takes it.
void tst_panel_faults::portHeldByAnotherProgram()
{
    writeIni("BandStatus4=True\n");
    auto other = std::make_unique<SerialPort>();
    other->setDeviceResolver([this](int) { return m_module->path(); });
    other->setSettings(QStringLiteral("19200,n,8,1"));
    QVERIFY(other->open());

    Panel panel(Driver, *m_bus, m_config->path());
    QCOMPARE(panel.waitLine(QStringLiteral("box ")),
             QStringLiteral("box COM 1: not available. Check Comm Port setting."));
    QVERIFY(panel.waitLine(QStringLiteral("started ")).contains(QLatin1String("band=4 port=closed")));
    QCOMPARE(m_module->pty().readAvailable(), QByteArray());
    QVERIFY(panel.ask(QStringLiteral("click relay 5")).contains(QLatin1String("not switched")));

    other.reset();
    panel.send(QStringLiteral("restart"));
    QVERIFY(panel.waitLine(QStringLiteral("started ")).contains(QLatin1String("band=4 port=open")));
    QCOMPARE(m_module->pty().readExactly(4), codeBytes(4));
    panel.send(QStringLiteral("close"));
    QVERIFY(panel.waitForEnd());
    QVERIFY(panel.endedCleanly());
}

// Rigbus dies under a following panel: ticks end quietly, the panel and its buttons work on, and
// nothing spins. Started again by the rig program, it is followed again at once: the panel binds to
// the new one by itself.
void tst_panel_faults::rigbusKilledAndStartedAgain()
{
    writeIni("BandStatus1=True\n");
    Panel panel(Driver, *m_bus, m_config->path());
    QVERIFY(panel.waitLine(QStringLiteral("started ")).contains(QLatin1String("port=open")));
    QCOMPARE(m_module->pty().readExactly(4), codeBytes(1));
    QVERIFY(rig({QStringLiteral("set"), QStringLiteral("Band"), QStringLiteral("5")}));
    QCOMPARE(m_module->pty().readExactly(4, 5000), codeBytes(5));

    const qint64 first = RigbusServer::pid();
    QVERIFY(first > 0);
    QCOMPARE(::kill(pid_t(first), SIGKILL), 0);
    QVERIFY(QTest::qWaitFor([] { return RigbusServer::owner().isEmpty(); }, 10000));
    const double share = cpuShare(panel.pid(), 1000);
    QVERIFY2(share < 0.1, qPrintable(QStringLiteral("%1 of a core with Rigbus gone").arg(share)));
    QVERIFY(panel.ask(QStringLiteral("click relay 2"))
                .startsWith(QLatin1String("010000000000 band=5 port=open")));
    QCOMPARE(m_module->pty().readExactly(1), QByteArray("\x03"));

    QVERIFY(rig({QStringLiteral("set"), QStringLiteral("Band"), QStringLiteral("7")})); // a fresh Rigbus
    QVERIFY(RigbusServer::pid() != first);
    // This fresh Rigbus only exists as long as somebody holds it; the rig program holds it for good.
    QProcess holder;
    holder.setProcessEnvironment(m_bus->processEnvironment());
    holder.start(QStringLiteral(RIGBUS_CLI), {QStringLiteral("watch")});
    QVERIFY(QTest::qWaitFor([] { return RigbusServer::connectorCount() >= 1; }, 20000));
    QVERIFY(rig({QStringLiteral("set"), QStringLiteral("Band"), QStringLiteral("7")}));
    QCOMPARE(m_module->pty().readExactly(4, 5000), codeBytes(7)); // no restart needed
    panel.send(QStringLiteral("restart"));
    QVERIFY(panel.waitLine(QStringLiteral("started ")).contains(QLatin1String("port=open")));
    QCOMPARE(m_module->pty().readExactly(4), codeBytes(5));       // start-up sends the stored band ...
    QCOMPARE(m_module->pty().readExactly(4, 5000), codeBytes(7)); // ... and the follower the rig's
    QVERIFY(!panel.output().join(QLatin1Char('\n')).contains(QLatin1String("box ")));

    panel.send(QStringLiteral("close"));
    QVERIFY(panel.waitForEnd());
    QVERIFY(panel.endedCleanly());
    holder.terminate();
    QVERIFY(holder.waitForFinished(10000));
}

void tst_panel_faults::settingsFileFaults_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QByteArray>("content");
    QByteArray noise(64 * 1024, '\0');
    QRandomGenerator random(6);
    for (char &c : noise)
        c = char(random.bounded(256));
    QTest::newRow("unreadable: a folder in its place") << "folder" << QByteArray();
    QTest::newRow("cannot be written") << "read-only" << QByteArray("RelayStatus9=True\nBandStatus2=True\n");
    QTest::newRow("random bytes") << "garbage" << noise;
    const char garbled[] = "RelayStatus1=\0True\nRelay2=\xff\xfe\xc0\x80\nBandStatus\0003=True\n";
    QTest::newRow("NUL bytes and invalid UTF-8") << "garbage" << QByteArray(garbled, sizeof garbled - 1);
    QTest::newRow("one endless line") << "garbage" << QByteArray(4 << 20, 'x');
    QTest::newRow("cut off in the middle") << "garbage" << QByteArray("RelayStatus1=True\nRelayStatus2=Tr");
    QTest::newRow("sections and quotes gone wrong")
        << "garbage"
        << QByteArray("[[StartUp]\n]\nRelay1=\"unterminated\nRelay3=\"\\x\\\nMeter-ComPort=\"1\n");
}

// Whatever is wrong with the settings file, the panel starts, says so, works, and ends normally. A
// file it can write holds a whole, valid store afterwards; one it cannot write keeps what it held.
void tst_panel_faults::settingsFileFaults()
{
    QFETCH(QString, fault);
    QFETCH(QByteArray, content);
    if (fault == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(iniPath()));
    } else {
        writeIni(content);
    }
    QFile before(iniPath());
    const QByteArray original = before.open(QIODevice::ReadOnly) ? before.readAll() : QByteArray();

    Panel panel(Driver, *m_bus, m_config->path(), fault == QLatin1String("read-only"));
    const QString started = panel.waitLine(QStringLiteral("started "));
    QVERIFY2(!started.isEmpty(), qPrintable(panel.output().join(QLatin1Char('\n'))));
    if (fault == QLatin1String("folder")) {
        QVERIFY2(started.contains(QLatin1String("cannot be read")) ||
                     started.contains(QLatin1String("not saved")),
                 qPrintable(started));
    } else {
        QVERIFY2(started.contains(QLatin1String("port=open")), qPrintable(started));
        QVERIFY(m_module->pty().readAvailable().size() <= 4);
        const QString clicked = panel.ask(QStringLiteral("click relay 12"));
        QCOMPARE(m_module->pty().readExactly(1), QByteArray("\x17"));
        QCOMPARE(clicked.at(11), QLatin1Char('1'));
        if (fault == QLatin1String("read-only"))
            QVERIFY2(clicked.contains(QLatin1String("Settings not saved")), qPrintable(clicked));
    }
    panel.send(QStringLiteral("close"));
    QVERIFY(panel.waitForEnd());
    QVERIFY2(panel.endedCleanly(), qPrintable(panel.errors().join(QLatin1Char('\n'))));

    if (fault == QLatin1String("folder")) {
        QVERIFY(QFileInfo(iniPath()).isDir());
        QVERIFY(panel.output()
                    .join(QLatin1Char('\n'))
                    .contains(QLatin1String("box The settings could not be saved")));
    } else if (fault == QLatin1String("read-only")) {
        QFile after(iniPath());
        QVERIFY(after.open(QIODevice::ReadOnly));
        QCOMPARE(after.readAll(), original);
        QVERIFY(panel.output()
                    .join(QLatin1Char('\n'))
                    .contains(QLatin1String("box The settings could not be saved")));
    } else {
        QString why;
        const auto values = startUp(iniPath());
        QVERIFY2(complete(values, &why), qPrintable(why));
        QCOMPARE(values.value(QStringLiteral("RelayStatus12")), QStringLiteral("True"));
        // And the next start shows it.
        Panel next(Driver, *m_bus, m_config->path());
        QCOMPARE(next.waitLine(QStringLiteral("started ")).mid(8, 12).at(11), QLatin1Char('1'));
        next.send(QStringLiteral("close"));
        QVERIFY(next.waitForEnd());
    }
}

void tst_panel_faults::endsOnSignals_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << "running" << SIGTERM;
    QTest::newRow("SIGINT") << "running" << SIGINT;
    QTest::newRow("SIGINT twice") << "twice" << SIGINT;
    QTest::newRow("SIGTERM while 'not available' waits for OK") << "port held" << SIGTERM;
    QTest::newRow("SIGTERM with the device gone") << "device gone" << SIGTERM;
    QTest::newRow("SIGTERM with Rigbus gone") << "rigbus gone" << SIGTERM;
    QTest::newRow("SIGTERM when the settings cannot be written") << "read-only" << SIGTERM;
}

// Tarn_Relays itself, told to end by a signal whatever it is in the middle of, ends as its close
// box ends it: the settings saved (where they can be), the follower stopped, the port closed, exit
// status 0; promptly, and without waiting for anybody to click anything.
void tst_panel_faults::endsOnSignals()
{
    QFETCH(QString, situation);
    QFETCH(int, signal);
    writeIni("RelayStatus4=True\nBandStatus6=True\n");
    std::unique_ptr<SerialPort> other;
    if (situation == QLatin1String("port held")) {
        other = std::make_unique<SerialPort>();
        other->setDeviceResolver([this](int) { return m_module->path(); });
        other->setSettings(QStringLiteral("19200,n,8,1"));
        QVERIFY(other->open());
    }
    Panel panel(Program, *m_bus, m_config->path(), situation == QLatin1String("read-only"));
    if (situation == QLatin1String("port held")) {
        QVERIFY(!panel.waitLine(QStringLiteral("COM 1 not available"), 20000, true).isEmpty());
    } else {
        QCOMPARE(m_module->pty().readExactly(4, 20000), codeBytes(6));
    }
    if (situation == QLatin1String("device gone")) {
        m_module->unplug();
        QVERIFY(!panel.waitLine(QStringLiteral("lost"), 10000, true).isEmpty());
    } else if (situation == QLatin1String("rigbus gone")) {
        QCOMPARE(::kill(pid_t(RigbusServer::pid()), SIGKILL), 0);
        QVERIFY(QTest::qWaitFor([] { return RigbusServer::owner().isEmpty(); }, 10000));
    }

    QElapsedTimer clock;
    clock.start();
    QCOMPARE(::kill(pid_t(panel.pid()), signal), 0);
    if (situation == QLatin1String("twice"))
        QCOMPARE(::kill(pid_t(panel.pid()), signal), 0);
    // Ten seconds is a generous bound for a save and a close; a panel waiting for a click would
    // never end.
    QVERIFY2(panel.waitForEnd(10000), "the panel did not end");
    QVERIFY2(panel.endedCleanly(), qPrintable(panel.errors().join(QLatin1Char('\n'))));
    qInfo("ended %lld ms after the signal", clock.elapsed());

    const auto values = startUp(iniPath());
    if (situation == QLatin1String("read-only")) {
        QCOMPARE(values.size(), 2); // as written before the start, not a byte changed
        QVERIFY(panel.errors().join(QLatin1Char(' ')).contains(QLatin1String("could not be saved")));
    } else {
        QString why;
        QVERIFY2(complete(values, &why), qPrintable(why));
        QCOMPARE(storedLamps(values), QStringLiteral("000100000000"));
        QCOMPARE(values.value(QStringLiteral("BandStatus6")), QStringLiteral("True"));
    }
    // The port is free again.
    SerialPort after;
    after.setDeviceResolver([this](int) { return m_module->path(); });
    after.setSettings(QStringLiteral("19200,n,8,1"));
    if (situation != QLatin1String("device gone") && situation != QLatin1String("port held"))
        QVERIFY(after.open());
}

// Killed at random moments while it saves click after click: the settings file is always whole
// (every key, every value of its kind), holds the last save the panel finished or the one it was
// finishing, and the next start shows exactly that.
void tst_panel_faults::killedInTheMiddleOfSaves()
{
    const int kills = Soak::size(10, 100);
    writeIni(QByteArray());
    QRandomGenerator random(20261216);
    QString expected; // the lamps the next start must show
    for (int round = 0; round < kills; ++round) {
        Panel panel(Driver, *m_bus, m_config->path());
        const QString started = panel.waitLine(QStringLiteral("started "));
        QVERIFY2(started.contains(QLatin1String("port=open")), qPrintable(started));
        if (!expected.isEmpty())
            QCOMPARE(started.mid(8, 12), expected);
        panel.send(QStringLiteral("saves 1000000"));
        QVERIFY2(!panel.waitLine(QStringLiteral("saved ")).isEmpty(),
                 qPrintable(QStringLiteral("round %1: %2 / %3 / files %4")
                                .arg(round)
                                .arg(panel.output().join(QLatin1Char('|')),
                                     panel.errors().join(QLatin1Char('|')), folderListing())));
        // A random moment within the next few saves: what is being hit is whatever the panel is
        // doing then, a save most of the time.
        QTest::qWait(int(random.bounded(60)));
        m_module->pty().readAvailable();
        QCOMPARE(::kill(pid_t(panel.pid()), SIGKILL), 0);
        QVERIFY(panel.waitForEnd());
        m_module->pty().readAvailable();

        QString last;
        for (const QString &line : panel.output()) {
            if (line.startsWith(QLatin1String("saved ")))
                last = line.section(QLatin1Char(' '), 2, 2);
        }
        const int lastIndex = panel.output().filter(QRegularExpression(QStringLiteral("^saved "))).size() - 1;
        QString next = last; // the save under way may have finished before its line was printed
        const int relay = (lastIndex + 1) % 12;
        next[relay] = next.at(relay) == QLatin1Char('1') ? QLatin1Char('0') : QLatin1Char('1');

        const auto values = startUp(iniPath());
        QString why;
        QVERIFY2(complete(values, &why), qPrintable(QStringLiteral("round %1: %2").arg(round).arg(why)));
        expected = storedLamps(values);
        QVERIFY2(expected == last || expected == next,
                 qPrintable(QStringLiteral("round %1: stored %2, last saves %3 / %4")
                                .arg(round)
                                .arg(expected, last, next)));
    }
    // Besides the file, the folder may hold the lock of a save cut short (taken over by the next
    // save) and the temporary file of a save killed between writing it and putting it in place;
    // nothing else, and nothing the next start would read.
    const QRegularExpression known(QStringLiteral(R"(^Tarn-Relays\.ini(\.lock|\.[A-Za-z0-9]{6})?$)"));
    const QDir folder(m_config->filePath(QStringLiteral("Tarn-Relays")));
    for (const QString &name : folder.entryList(QDir::Files | QDir::Hidden))
        QVERIFY2(known.match(name).hasMatch(), qPrintable(folderListing()));
    qInfo("%d kills in the middle of saving; files in the settings folder at the end: %s", kills,
          qPrintable(folderListing()));
}

QTEST_GUILESS_MAIN(tst_panel_faults)
#include "tst_panel_faults.moc"
