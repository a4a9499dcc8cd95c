// SPDX-License-Identifier: GPL-3.0-or-later
// The panel application without a window and without a bus: start-up, shut-down, saving and the
// choices Setup hands back, on a real pseudo-terminal, with the operator answered by the test.
#include "BandSource.h"
#include "PanelApplication.h"
#include "Pty.h"
#include "RelayProtocol.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {

// The rig, as far as the panel asks: on 40 m, receiving, unless Rigbus cannot be had.
class StillRig : public BandSource
{
public:
    // With false, bind() fails and so plays a Rigbus that cannot be had.
    explicit StillRig(bool reachable) : m_reachable(reachable) {}
    // Both handlers are dropped, so this rig can never push a reading or a link change. What the
    // panel learns of it comes from the answers it asks for.
    void setHandlers(ReadingHandler, LinkHandler) override {}
    bool bind(QString *error) override
    {
        // The text is written only when the caller passed somewhere to put it; the return value
        // tells of the failure either way.
        if (!m_reachable && error)
            *error = u"Rigbus cannot be reached"_s;
        return m_reachable;
    }
    RigReading readNow() override
    {
        // The same reading on each call, whatever bind() returned. 7.074 lies within the 40 m
        // band.
        return {RigReading::Field::of(3), RigReading::Field::of(0), RigReading::Field::of(1), {true, 7.074}};
    }
    bool requestReading() override { return true; }

private:
    bool m_reachable;
};

// The operator, as the test answers: every text shown, and whether one waits.
class RecordingPrompt : public OperatorPrompt
{
public:
    QStringList told;
    bool waiting = false;
    void tell(const QString &text) override { told << text; }
    bool asking() const override { return waiting; }
};

// The path is asked of a new SettingsStore at each call rather than kept, because init() sets the
// configuration folder first.
QString iniPath()
{
    return SettingsStore().fileName();
}

// A QVERIFY that fails in here leaves only this helper: the failure is recorded, but the calling
// test runs on.
void writeIni(const QString &text)
{
    // Opening a file for writing does not create its folder, and the temporary directory starts
    // out empty.
    QDir().mkpath(QFileInfo(iniPath()).absolutePath());
    QFile file(iniPath());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The count is in UTF-8 bytes, not characters. The file is flushed and closed when this
    // function returns, before a panel reads it.
    QVERIFY(file.write(text.toUtf8()) == text.toUtf8().size());
}

// A file that cannot be opened reads as an empty string, so the callers' contains() checks fail
// instead of passing by accident.
QString readIni()
{
    QFile file(iniPath());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

class TestPanelApplication : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this before each test and before each data row, so no row inherits the settings
    // of the one before.
    void init();
    void startUp_data();
    void startUp();
    void shutDownSavesAndClosesThePort();
    void portChoicesCloseThePortAndAreSaved();
    void theOperatorIsAskingWhileThePromptSaysSo();

private:
    QTemporaryDir m_config;
    Pty m_pty;
};

void TestPanelApplication::init()
{
    QVERIFY(m_config.isValid());
    // Set before iniPath() is called below, so that settings go to the temporary directory and not
    // to the user's own.
    qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
    QFile::remove(iniPath());
    QVERIFY(m_pty.isValid());
    // Bytes left on the line by an earlier row would otherwise be counted among those of the next.
    m_pty.readAvailable();
}

void TestPanelApplication::startUp_data()
{
    QTest::addColumn<QString>("ini");      // %1: the pty
    QTest::addColumn<bool>("reachable");   // Rigbus
    QTest::addColumn<bool>("portOpen");    // after start-up
    QTest::addColumn<QByteArray>("bytes"); // on the line
    QTest::addColumn<QStringList>("told"); // the operator
    QTest::addColumn<int>("exitCode");     // -1: still running

    // The %1 stays in the text here; startUp() puts the pseudo-terminal's path in its place.
    const QString onPty = u"[Ports]\nCOM1=%1\n[StartUp]\nBandStatus3=True\n"_s;
    // The lit band's code (40 m, 3: 0011 on relays 13..16) in one write.
    const QByteArray forty = RelayProtocol::bandCodeBytes(RelayProtocol::bandCode(3));
    QTest::newRow("first run on the module") << onPty << true << true << forty << QStringList() << -1;
    // A port that cannot be opened is told to the operator but does not end the panel: exit code
    // -1 expects it still running.
    QTest::newRow("no module") << u"[Ports]\nCOM1=/dev/nonexistent-tarn\n"_s << true << false << QByteArray()
                               << QStringList{u"COM 1: not available. Check Comm Port setting."_s} << -1;
    // The port named here is a good one, yet it must stay closed and silent: without Rigbus
    // start-up ends with code 1.
    QTest::newRow("no Rigbus") << onPty << false << false << QByteArray()
                               << QStringList{u"Rigbus cannot be reached"_s} << 1;
}

void TestPanelApplication::startUp()
{
    QFETCH(QString, ini);
    QFETCH(bool, reachable);
    QFETCH(bool, portOpen);
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, told);
    QFETCH(int, exitCode);

    // arg() warns when the text has no place marker, as in the row with a fixed device path.
    writeIni(ini.contains(u"%1"_s) ? ini.arg(m_pty.slavePath()) : ini);
    RecordingPrompt prompt;
    PanelApplication app;
    app.setPrompt(&prompt);
    app.controller().setBandSource(std::make_unique<StillRig>(reachable));
    // The spies are set up before startUp() so that signals emitted inside it are counted. No
    // event loop runs before the counts are checked, so they must have come by the time it
    // returns.
    QSignalSpy loaded(&app, &PanelApplication::loaded);
    QSignalSpy finished(&app, &PanelApplication::startupFinished);
    QSignalSpy ended(&app, &PanelApplication::ended);

    app.startUp();
    QCOMPARE(finished.count(), 1);
    QCOMPARE(loaded.count(), 1);
    QCOMPARE(app.port().isOpen(), portOpen);
    QCOMPARE(prompt.told, told);
    // A row that expects bytes gets the longer limit, 5000; one that expects silence waits no more
    // than 200.
    QCOMPARE(m_pty.readExactly(int(bytes.size()), bytes.isEmpty() ? 200 : 5000), bytes);
    // From the exit code follows the count: -1 means no ended signal, 1 means exactly one.
    QCOMPARE(ended.count(), exitCode < 0 ? 0 : 1);
    if (exitCode >= 0)
        QCOMPARE(app.exitCode(), exitCode);
    // Missing keys were filled in: the file holds every start-up key.
    QVERIFY(readIni().contains(u"BandStatus1="_s));
}

void TestPanelApplication::shutDownSavesAndClosesThePort()
{
    writeIni(u"[Ports]\nCOM1=%1\n"_s.arg(m_pty.slavePath()));
    PanelApplication app;
    RecordingPrompt prompt;
    app.setPrompt(&prompt);
    app.controller().setBandSource(std::make_unique<StillRig>(true));
    app.startUp();
    QVERIFY(app.port().isOpen());
    // The file written above names no relay, so RelayStatus5=True can only reach it through this
    // click and the save at shut-down.
    QVERIFY(app.controller().clickRelay(5));
    QSignalSpy saving(&app, &PanelApplication::aboutToSave);
    QSignalSpy ended(&app, &PanelApplication::ended);

    app.shutDown(true);
    QCOMPARE(ended.count(), 1);
    QCOMPARE(saving.count(), 1);
    QVERIFY(!app.port().isOpen());
    QVERIFY(!app.clock()->isActive());
    QCOMPARE(app.exitCode(), 0);
    QVERIFY(readIni().contains(u"RelayStatus5=True"_s));
    // Once is all: a second close changes nothing.
    app.shutDown(true);
    QCOMPARE(ended.count(), 1);
    QVERIFY(prompt.told.isEmpty());
}

void TestPanelApplication::portChoicesCloseThePortAndAreSaved()
{
    writeIni(u"[Ports]\nCOM1=%1\n"_s.arg(m_pty.slavePath()));
    PanelApplication app;
    app.controller().setBandSource(std::make_unique<StillRig>(true));
    app.startUp();
    QVERIFY(app.port().isOpen());

    // The file has COM1 only, so both the number 2 and the line settings are new to the panel. The
    // port is closed and stays so; it is not opened again under its new number.
    app.applyPortChoices(qint16(2), u"9600,N,8,1"_s);
    QVERIFY(!app.port().isOpen());
    QCOMPARE(app.port().portNumber(), 2);
    QCOMPARE(app.port().settings(), u"9600,N,8,1"_s);
    // Read while the panel is still up and without shutDown(), so the choices must have been saved
    // by applyPortChoices() itself.
    const QString saved = readIni();
    QVERIFY2(saved.contains(u"9600,N,8,1"_s), qPrintable(saved));
}

void TestPanelApplication::theOperatorIsAskingWhileThePromptSaysSo()
{
    PanelApplication app;
    QVERIFY(!app.operatorAsking());
    RecordingPrompt prompt;
    app.setPrompt(&prompt);
    QVERIFY(!app.operatorAsking());
    // Changed after setPrompt(), so the panel has to ask the prompt at each call and cannot keep
    // an earlier answer.
    prompt.waiting = true;
    QVERIFY(app.operatorAsking());
}

QTEST_GUILESS_MAIN(TestPanelApplication)
#include "tst_panelapplication.moc"
