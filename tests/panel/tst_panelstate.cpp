// SPDX-License-Identifier: GPL-3.0-or-later
// The panel's state on its own, without a window: the settings routines
// between a state and the real settings file, and the band-code sender
// between a band and a real pseudo-terminal.
#include "BandEncoder.h"
#include "GetPreferences.h"
#include "PanelState.h"
#include "PanelTest.h"
#include "Pty.h"
#include "RegInit.h"
#include "SaveSettings.h"
#include "SerialPort.h"
#include "SettingsKeys.h"

#include <QRegularExpression>

using namespace PanelTest;

// Checks that a panel state survives the trip through the settings file, and that a band number
// becomes the right bytes on a serial line. The settings tests save or initialise through a
// SettingsStore, sometimes edit the file by hand, load it into another PanelState and compare the
// two with sameState(). They share one settings file, which init() removes beforehand. The encoder
// tests open a SerialPort on a pseudo-terminal and read its other end. Declaring PanelState as a
// metatype lets a whole state be a column of test data.
Q_DECLARE_METATYPE(PanelState)

namespace {

// Only the fields listed here are compared. A new stored field must be added, or the round trip
// would pass even if that field were lost.
bool sameState(const PanelState &a, const PanelState &b)
{
    return a.relayOn == b.relayOn && a.indicatorLit == b.indicatorLit && a.labels == b.labels &&
           a.portNumber == b.portNumber && a.lineSettings == b.lineSettings && a.leftTwips == b.leftTwips &&
           a.topTwips == b.topTwips;
}

// Values that a careless writer or reader of the file would spoil: outer spaces, a comma and
// quotes in a label, an empty label, a negative coordinate, a fraction, and line settings that are
// not in the usual form.
PanelState odd()
{
    PanelState s;
    s.relayOn = {true, false, false, true, false, false, false, false, false, false, false, true};
    s.setBandLit(10, true);
    s.labels[0] = QStringLiteral(" Beam, 40m \"long\" ");
    // A null QString equals an empty one, so the label may come back from the file as either and
    // still match.
    s.labels[8] = QString();
    s.portNumber = 12;
    s.lineSettings = QStringLiteral("fast");
    s.leftTwips = -60;
    s.topTwips = 1234.5;
    return s;
}

} // namespace

class TestPanelState : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each data row, not just once per test, so no row starts with the
    // file its predecessor left.
    void init() { removeIni(); }

    void saveThenLoad_data()
    {
        QTest::addColumn<PanelState>("saved");
        PanelState first;
        first.lineSettings = QStringLiteral("19200,n,8,1");
        QTest::newRow("as created") << first;
        QTest::newRow("odd values, unusable line settings") << odd();
        PanelState band;
        band.lineSettings = QStringLiteral("9600,N,8,1");
        band.portNumber = 3;
        band.setBandLit(4, true);
        QTest::newRow("30 m on COM 3") << band;
    }

    // Whatever state is saved comes back from the file as it was.
    void saveThenLoad()
    {
        QFETCH(PanelState, saved);
        SettingsStore store;
        QString error;
        QVERIFY2(SaveSettings(saved, store, &error), qPrintable(error));
        // Pins the number of entries a save writes. A setting added to or dropped from
        // SaveSettings has to change this count as well.
        QCOMPARE(startUpLines().size(), 38);

        PanelState loaded;
        loaded.relayOn.fill(true); // every value must come from the file
        loaded.indicatorLit.fill(true);
        loaded.portNumber = 7;
        SettingsStore other;
        const PreferencesReport report = GetPreferences(loaded, other);
        QVERIFY2(sameState(loaded, saved), qPrintable(readIni()));
        // Text that does not parse is still loaded as stored; only the report says that the port
        // cannot be used. Asking the parser for the expected answer spares the rows a column of
        // their own.
        QCOMPARE(report.portUsable, SerialPort::parseSettings(saved.lineSettings).has_value());
    }

    // First-run values come from the state, and a load of them changes nothing.
    void regInitFillsFromTheState()
    {
        PanelState now;
        now.labels[4] = QStringLiteral("Vertical");
        now.leftTwips = 1500;
        now.topTwips = 900;
        SettingsStore store;
        QVERIFY(RegInit(now, store));
        const auto stored = startUpLines();
        // Labels are counted from 0 in the state and from 1 in the file, so labels[4] is stored as
        // Relay5.
        QCOMPARE(stored.value("Relay5"), QStringLiteral("Vertical"));
        QCOMPARE(stored.value("Position-Left"), QStringLiteral("1500"));
        QCOMPARE(stored.value("Meter-ComSettings"), QStringLiteral("19200,n,8,1"));

        // Loading into a copy shows that the first-run values agree with the state they came from:
        // any other value in the file would make the copy differ.
        PanelState loaded = now;
        const PreferencesReport report = GetPreferences(loaded, store);
        QVERIFY(report.problems.isEmpty());
        // The load brings in the line settings checked above, so the expected state is given the
        // same text before the comparison.
        now.lineSettings = QStringLiteral("19200,n,8,1");
        QVERIFY(sameState(loaded, now));
    }

    // A value that does not convert leaves the state as it was, except the
    // line settings, which are kept as stored.
    void loadKeepsWhatDoesNotConvert_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("key");
        // Each row holds a complete replacement line, and its key once more by itself, because the
        // report must name that key.
        QTest::newRow("port") << "Meter-ComPort=abc"
                              << "Meter-ComPort";
        QTest::newRow("flag") << "RelayStatus1=Yes"
                              << "RelayStatus1";
        QTest::newRow("coordinate") << "Position-Top=x"
                                    << "Position-Top";
        QTest::newRow("line settings") << "Meter-ComSettings=9600,x,8,1"
                                       << "Meter-ComSettings";
    }

    void loadKeepsWhatDoesNotConvert()
    {
        QFETCH(QString, line);
        QFETCH(QString, key);
        PanelState before = odd();
        // odd() carries line settings that would be reported as a problem too, and the count of
        // exactly one below would then fail.
        before.lineSettings = QStringLiteral("4800,N,8,1");
        {
            // The inner block ends this store's life before the file's text is edited by hand.
            SettingsStore store;
            QVERIFY(SaveSettings(before, store));
        }
        // The leading line break and the equals sign tie the match to the whole key, so
        // RelayStatus1 does not also hit RelayStatus10. The break is part of the match and has to
        // be put back.
        writeIni(readIni().replace(QRegularExpression(QStringLiteral("\n%1=[^\n]*").arg(key)),
                                   QLatin1Char('\n') + line));
        PanelState loaded = before;
        SettingsStore store;
        const PreferencesReport report = GetPreferences(loaded, store);
        QCOMPARE(report.problems.size(), 1);
        QCOMPARE(report.problems.first().key, key);
        // loaded started as a copy of before, so a rejected value must leave the old one standing,
        // not a default. Line settings are the exception: everything after the first equals sign,
        // such as 9600,x,8,1, is expected.
        PanelState expected = before;
        if (key == SettingsKeys::comSettings())
            expected.lineSettings = line.section(QLatin1Char('='), 1);
        QVERIFY(sameState(loaded, expected));
    }

    void bandEncoder_data()
    {
        QTest::addColumn<int>("band");
        QTest::addColumn<QByteArray>("written");
        QTest::addColumn<QString>("shown");
        QTest::newRow("1") << 1 << QByteArray("\x19\x1A\x1C\x1E") << "1000";
        QTest::newRow("8") << 8 << QByteArray("\x18\x1A\x1C\x1F") << "0001";
        // 9 is 1 + 8, so its text joins those of the two rows above, and its bytes take the first
        // from band 1 and the last from band 8.
        QTest::newRow("9") << 9 << QByteArray("\x19\x1A\x1C\x1F") << "1001";
        QTest::newRow("10 sends 9's code") << 10 << QByteArray("\x19\x1A\x1C\x1F") << "1001";
        QTest::newRow("0: no band, nothing sent") << 0 << QByteArray() << QString();
        QTest::newRow("11: no band, nothing sent") << 11 << QByteArray() << QString();
    }

    // One band, one 4-byte write, and the text for Label2; nothing for a
    // number that is no band.
    void bandEncoder()
    {
        QFETCH(int, band);
        QFETCH(QByteArray, written);
        QFETCH(QString, shown);
        Pty pty;
        QVERIFY(pty.isValid());
        SerialPort port;
        // The resolver ignores the port number and returns the pseudo-terminal's path, so what the
        // port writes can be read back through pty.
        port.setDeviceResolver([path = pty.slavePath()](int) { return path; });
        port.setSettings(QStringLiteral("19200,n,8,1"));
        QVERIFY2(port.open(), qPrintable(port.errorString()));

        QString error;
        const auto text = BandEncoder(band, port, &error);
        // An empty written column stands for a refused band: no text, and an error message. For
        // the others it is the reverse, a text and no error.
        QCOMPARE(text.has_value(), !written.isEmpty());
        QCOMPARE(text.value_or(QString()), shown);
        QCOMPARE(error.isEmpty(), !written.isEmpty());
        port.write(QByteArray("\x7f")); // a marker: nothing came before it but the code
        // For band 9 five bytes are expected, for band 11 the marker alone. The marker makes it
        // possible to prove that nothing was sent without waiting for a timeout.
        QCOMPARE(pty.readExactly(int(written.size()) + 1), written + QByteArray("\x7f"));
    }

    void bandEncoderWithThePortClosed()
    {
        SerialPort port;
        QString error;
        // 5 is a valid band, so the closed port is the only cause of failure. No text may be
        // returned, since a caller would show it as a code that was sent.
        QCOMPARE(BandEncoder(5, port, &error), std::nullopt);
        QVERIFY(!error.isEmpty());
    }
};

TARN_PANEL_TEST_MAIN(TestPanelState)
#include "tst_panelstate.moc"
