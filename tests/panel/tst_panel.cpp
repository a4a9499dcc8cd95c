// SPDX-License-Identifier: GPL-3.0-or-later
// The relay panel's window, driven like an operator would, with the relay
// module on a real pseudo-terminal.
#include "ActivityLamps.h"
#include "PanelTest.h"
#include "Pty.h"
#include "SettingsKeys.h"
#include "dialogs/frmSetup.h"

#include <QAction>
#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScreen>
#include <QStatusBar>
#include <QTabWidget>
#include <memory>

using namespace PanelTest;

namespace {

// A relay that goes on sends 2 * relay - 1, so relay 1 sends 1. That holds only while relay 1 is
// off: clicked when lit, it would send 2 * 1 - 2 = 0 and the comparison would fail.
const QByteArray Marker("\x01"); // relay 1 on: a click proves nothing came before it

// Maps port 1 to the given device and has no [StartUp] section, so a panel started on it finds
// none of its own keys and fills in the first-run values. startPanel() appends a [StartUp] section
// to the same text.
QString firstRunFile(const QString &portsDevice)
{
    return portsSection({{1, portsDevice}});
}

} // namespace

// Qt Test runs the private slots, and calls init() and cleanup() around every data row, so a row
// begins without a settings file and with a new pseudo-terminal. A typical test writes the
// settings file, shows a frmMonitor and waits for its start-up, clicks controls found by object
// name, then compares three results: the bytes that arrive at the terminal, the state of the
// widgets, and the lines now in the file. Bytes stay queued at the terminal in order, so a test
// has to read what start-up sent before it reads the answer to a click.
class TestPanel : public QObject
{
    Q_OBJECT

    std::unique_ptr<Pty> m_pty;
    // Collects the texts of the message boxes a test raises. Tests compare the list or its size,
    // so an unexpected box fails them as well as a missing one.
    std::unique_ptr<MessageCatcher> m_boxes;

    // Finds a child at any depth by object name and type. QVERIFY cannot be used here because it
    // expands to a plain return, so a missing control gives a warning and a null pointer. Callers
    // that use the result at once depend on the name being right.
    template <typename T = QWidget> static T *control(QWidget *window, const QString &name)
    {
        T *widget = window->findChild<T *>(name);
        if (!widget)
            qWarning() << "no control" << name;
        return widget;
    }

    // A panel with COM1 on the test's pseudo-terminal, started up.
    std::unique_ptr<frmMonitor> startPanel(const QString &startUp = QString())
    {
        // The [StartUp] header comes last, so the caller's lines fall into that section. With no
        // lines the section is empty and the panel supplies the first-run values.
        writeIni(firstRunFile(m_pty->slavePath()) + QStringLiteral("[StartUp]\n") + startUp);
        auto monitor = std::make_unique<frmMonitor>();
        // A start-up that does not finish is only reported here. The test goes on with the
        // returned panel and fails at its own checks.
        if (!showAndStart(*monitor))
            qWarning() << "start-up did not finish";
        return monitor;
    }

private slots:
    void init()
    {
        // Settings left by the previous row would otherwise be loaded by the next panel, for
        // example a stored band whose code would arrive before the bytes a test expects.
        removeIni();
        m_pty = std::make_unique<Pty>();
        // On failure QVERIFY leaves init() at this point with m_boxes still null, and Qt Test
        // skips the test function. Resetting the null pointer in cleanup() does no harm.
        QVERIFY(m_pty->isValid());
        m_boxes = std::make_unique<MessageCatcher>();
    }

    void cleanup()
    {
        // Panels are locals of the test functions, so they are gone before cleanup() runs, and the
        // terminal outlives the port that was open on it.
        m_boxes.reset();
        m_pty.reset();
    }

    // Positions and sizes are in twips, 1440 to the inch. layout() converts them with the screen's
    // resolution, so the rows hold at any dpi.
    void layout_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("twips");
        QTest::newRow("relay 1") << "Command2" << QRect(120, 360, 855, 300);
        // The relays stand in a grid of four columns, 960 twips apart, and three rows, 600 twips
        // apart. Relay 12 is in the fourth column of the third row: 3 * 960 = 2880 to the right of
        // relay 1 and 2 * 600 = 1200 below it.
        QTest::newRow("relay 12") << "Command13" << QRect(120 + 2880, 360 + 1200, 855, 300);
        // The lamps share one index range: the off-lamp of relay k is Picture1(k - 1) and its
        // on-lamp is Picture1(k + 15). Relay 1 therefore has 0 and 16, and the off-lamp of relay 6
        // is 5.
        QTest::newRow("relay 1 on-lamp") << "Picture1(16)" << QRect(240, 120, 615, 135);
        QTest::newRow("relay 6 off-lamp") << "Picture1(5)" << QRect(1200, 720, 615, 135);
        QTest::newRow("band frame") << "Frame1" << QRect(82, 1920, 2608, 975);
        // geometry() counts from the parent's corner, so a control inside a frame is given
        // relative to that frame. With Frame1 at 82, 1920 this label lies at 2092, 2520 in the
        // window.
        QTest::newRow("code display, in the frame") << "Label2" << QRect(2010, 600, 450, 255);
        QTest::newRow("160 button") << "Command1" << QRect(186, 2160, 375, 255);
        QTest::newRow("17 button, lower") << "Command26" << QRect(186, 2520, 375, 225);
        // The indicator has the same corner and width as its button and is 30 twips taller, so a
        // lit indicator covers the button. bandButtons() has to allow for that when it starts with
        // the band already lit.
        QTest::newRow("17 indicator") << "Command19" << QRect(186, 2520, 375, 255);
        QTest::newRow("20 indicator") << "Command18" << QRect(2136, 2160, 375, 255);
        QTest::newRow("OLE frame") << "Frame2" << QRect(2760, 1920, 1095, 615);
        QTest::newRow("On, in the frame") << "Command32" << QRect(600, 240, 375, 255);
        // One widget holds both lamps. Its width runs from the left edge of the left lamp to the
        // right edge of the right one: 3720 + 255 - 3480 = 495 twips.
        QTest::newRow("activity lamps, from the left one to the right one")
            << "ActivityLamps" << QRect(3480, 2640, 3720 + 255 - 3480, 255);
        QTest::newRow("client area") << "ClientArea" << QRect(0, 0, 3975, 3015);
    }

    // Checks the geometry the constructor gives, without showing the window. Each row builds a
    // panel of its own.
    void layout()
    {
        QFETCH(QString, name);
        QFETCH(QRect, twips);
        frmMonitor monitor;
        QWidget *widget = control(&monitor, name);
        QVERIFY(widget);
        const int dpi = monitor.logicalDpiX();
        // Rounds to the nearest pixel. At 96 dpi a pixel is 15 twips, so 855 gives 57, and 82
        // gives 5.47 and so 5. Position and size are rounded separately: the band frame becomes 5,
        // 128, 174, 65. Rounding the right edge instead could differ by a pixel.
        const auto px = [dpi](int t) { return int(std::lround(t * dpi / 1440.0)); };
        const QRect expected(px(twips.x()), px(twips.y()), px(twips.width()), px(twips.height()));
        QCOMPARE(widget->geometry(), expected);
    }

    // Describes the window between construction and start-up: the off-lamps show, no band is lit
    // and Timer1 already runs. No settings file is written and nothing is shown.
    void windowAsCreated()
    {
        frmMonitor monitor;
        QCOMPARE(monitor.windowTitle(), QStringLiteral("Tarn-Relays"));
        for (int k = 1; k <= 12; ++k) {
            QCOMPARE(monitor.relayButton(k)->text(), QStringLiteral("Relay%1").arg(k));
            // isHidden() tells whether the lamp itself was hidden. isVisible() would be false for
            // every child here, because the window has not been shown.
            QVERIFY(monitor.onLamp(k)->isHidden());
            QVERIFY(!monitor.offLamp(k)->isHidden());
        }
        // Nine indicators serve ten band flags: bands 9 and 10 share the last one, as the rows of
        // bandFollower() show.
        for (int i = 0; i < 9; ++i)
            QVERIFY(monitor.bandIndicator(i)->isHidden());
        // Command33 is the Off indicator of the OLE switch and Command34 the On indicator. Neither
        // shows until start-up has run, which then shows Off; see oleSwitch().
        QVERIFY(control(&monitor, "Command33")->isHidden());
        QVERIFY(control(&monitor, "Command34")->isHidden());
        QVERIFY(monitor.timer1()->isActive());
        QCOMPARE(monitor.timer1()->interval(), 100);
        QVERIFY(!monitor.timer2()->isActive());
        // Timer2 paints the lamps; they flash every 10 ms by their clock (tst_activitylamps).
        QCOMPARE(std::chrono::milliseconds(monitor.timer2()->interval()), ActivityLamps::PaintInterval);
        QCOMPARE(ActivityLamps::FlashInterval, std::chrono::milliseconds(10));

        QStringList menus;
        for (QAction *a : monitor.menuBar()->actions())
            menus << a->text();
        QCOMPARE(menus, (QStringList{"&File", "&Setup", "&Help"}));
        QCOMPARE(control<QMenu>(&monitor, "mnuFile")->actions().first()->text(), QStringLiteral("&Exit"));
        QStringList help;
        for (QAction *a : control<QMenu>(&monitor, "mnuHelp")->actions())
            help << a->text();
        QCOMPARE(help, (QStringList{"&Contents", "&About"}));
    }

    // On an empty store: the 38 first-run values, port 1 opened with them,
    // nothing sent, COM 1 selected in Setup and no baud option.
    void firstStart()
    {
        writeIni(firstRunFile(m_pty->slavePath()));
        frmMonitor monitor;
        monitor.move(300, 150);
        QVERIFY(showAndStart(monitor));
        QVERIFY(m_boxes->texts().isEmpty());

        const auto stored = startUpLines();
        // The 38 keys are the port, the line settings, 12 labels, 12 relay states, 10 band flags
        // and 2 coordinates.
        QCOMPARE(stored.size(), 38);
        QCOMPARE(stored.value("Meter-ComPort"), QStringLiteral("1"));
        QCOMPARE(stored.value("Meter-ComSettings"), QStringLiteral("19200,n,8,1"));
        for (int k = 1; k <= 12; ++k) {
            QCOMPARE(stored.value(SettingsKeys::relayLabel(k)), QStringLiteral("Relay%1").arg(k));
            QCOMPARE(stored.value(SettingsKeys::relayStatus(k)), QStringLiteral("False"));
        }
        for (int b = 1; b <= 10; ++b)
            QCOMPARE(stored.value(SettingsKeys::bandStatus(b)), QStringLiteral("False"));
        // The store keeps the position in twips, cut to a whole number by integer division. At 96
        // dpi 300 pixels are stored as 4500 and 150 as 2250. The window is moved before it is
        // shown so that start-up finds this position.
        QCOMPARE(stored.value("Position-Left"), QString::number(300 * 1440 / monitor.logicalDpiX()));
        QCOMPARE(stored.value("Position-Top"), QString::number(150 * 1440 / monitor.logicalDpiY()));
        QCOMPARE(monitor.pos(), QPoint(300, 150));

        QVERIFY(monitor.port().isOpen());
        QVERIFY(monitor.bandCodeDisplay()->text().isEmpty());
        frmSetup *setup = monitor.setupDialog();
        QVERIFY(setup->isHidden());
        QVERIFY(setup->option(0)->isChecked());
        // Loading compares with Setup's upper-case texts, start-up with the
        // lower-case ones: the first-run text selects 19200 through the latter.
        for (int i = 10; i < 15; ++i)
            QCOMPARE(setup->option(i)->isChecked(), i == 14);

        // The first byte to arrive is the one from this click, so start-up itself sent nothing.
        click(monitor.relayButton(1));
        QCOMPARE(m_pty->readExactly(1), Marker);
    }

    // One key of each kind that has a first-run value of its own: port, line settings, label,
    // relay state and band flag. The last relay and the last band are taken so that a repair loop
    // that stops one short is noticed.
    void repairKeyByKey_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("firstRun");
        QTest::newRow("port") << "Meter-ComPort"
                              << "1";
        QTest::newRow("line settings") << "Meter-ComSettings"
                                       << "19200,n,8,1";
        QTest::newRow("label 5") << "Relay5"
                                 << "Relay5";
        QTest::newRow("relay 12 state") << "RelayStatus12"
                                        << "False";
        QTest::newRow("band 10") << "BandStatus10"
                                 << "False";
    }

    // A store with one key missing, or empty, gets that key back; no present
    // value is corrected, however odd.
    void repairKeyByKey()
    {
        QFETCH(QString, key);
        QFETCH(QString, firstRun);
        // Both forms of damage run in one row: first the key is left out, then it stands there
        // with nothing after the equals sign.
        for (const bool empty : {false, true}) {
            QString startUp;
            for (const QString &k : SettingsKeys::all()) {
                if (k == key) {
                    if (empty)
                        startUp += k + QStringLiteral("=\n");
                } else if (k.startsWith(QLatin1String("Relay")) &&
                           !k.startsWith(QLatin1String("RelayStatus"))) {
                    // The label keys are Relay1 to Relay12, but RelayStatus1 to RelayStatus12
                    // begin the same way and must be kept out of this branch. mid(5) drops
                    // "Relay", so Relay1 becomes "Antenna 1".
                    startUp += k + QStringLiteral("=Antenna ") + k.mid(5) + QLatin1Char('\n');
                } else if (k == QLatin1String("Meter-ComPort")) {
                    startUp += k + QStringLiteral("=1\n");
                } else if (k == QLatin1String("Meter-ComSettings")) {
                    startUp += k + QStringLiteral("=9600,N,8,1\n");
                } else if (k.startsWith(QLatin1String("Position"))) {
                    // A negative coordinate is unusual but readable, so the repair has to leave it
                    // alone.
                    startUp += k + QStringLiteral("=-60\n");
                } else {
                    // Relay states and band flags all become True. Ten bands lit at once cannot
                    // come from the band buttons, yet the stored flags must stay as they are.
                    startUp += k + QStringLiteral("=True\n");
                }
            }
            auto monitor = startPanel(startUp);
            const auto stored = startUpLines();
            QCOMPARE(stored.size(), 38);
            QCOMPARE(stored.value(key), firstRun);
            // Differs from the first-run text in speed and in the case of the N, so a repair that
            // overwrote the present value would be noticed.
            QCOMPARE(stored.value("Meter-ComSettings"), key == "Meter-ComSettings" ? firstRun : "9600,N,8,1");
            QCOMPARE(stored.value("Relay1"), QStringLiteral("Antenna 1"));
            QCOMPARE(stored.value("Position-Left"), QStringLiteral("-60"));
            QCOMPARE(stored.value("RelayStatus1"), QStringLiteral("True"));
            // The panel goes before the terminal is reopened, so no port of the first pass is
            // still open on it. startPanel() asks for slavePath() again and writes the path that
            // is valid then.
            monitor.reset();
            m_pty->reopen();
        }
    }

    void relayClicks_data()
    {
        QTest::addColumn<int>("relay");
        // The button of relay k is Command(k + 1), so the rows run from Command2 to Command13.
        // Command1 belongs to the 160 band.
        for (int k = 1; k <= 12; ++k)
            QTest::addRow("Command%d", k + 1) << k;
    }

    // Each click writes the relay's byte, then the lamp follows, then the
    // store holds the new state.
    void relayClicks()
    {
        QFETCH(int, relay);
        auto monitor = startPanel();
        QPushButton *button = control<QPushButton>(monitor.get(), QStringLiteral("Command%1").arg(relay + 1));
        // On-lamps start at index 16 for relay 1, hence relay + 15.
        QWidget *lamp = control(monitor.get(), QStringLiteral("Picture1(%1)").arg(relay + 15));
        // The file is cut back after start-up to a text with no [StartUp] section. The 38 keys
        // found after the click must then come from the panel's own values and not from lines
        // already in the file.
        QVERIFY(button && lamp);
        // Whatever the file holds by then, a save writes every key.
        writeIni(firstRunFile(m_pty->slavePath()));

        click(button);
        // On is 2 * relay - 1 and off is 2 * relay - 2. Relay 1 uses 1 and 0, relay 12 uses 23 and
        // 22, so the relay bytes fill 0 to 23 and stay below the band bytes, which begin at 0x18 =
        // 24.
        QCOMPARE(m_pty->readExactly(1), QByteArray(1, char(2 * relay - 1)));
        QVERIFY(!lamp->isHidden());
        // The keys read back are in sorted order while SettingsKeys::all() has an order of its
        // own, so a sorted copy is compared.
        QCOMPARE(startUpLines().keys(), [] {
            auto k = SettingsKeys::all();
            k.sort();
            return k;
        }());
        QCOMPARE(startUpLines().value(SettingsKeys::relayStatus(relay)), QStringLiteral("True"));

        click(button);
        QCOMPARE(m_pty->readExactly(1), QByteArray(1, char(2 * relay - 2)));
        QVERIFY(lamp->isHidden());
        QCOMPARE(startUpLines().value(SettingsKeys::relayStatus(relay)), QStringLiteral("False"));
    }

    // The stored states come back on the lamps, and nothing is sent for them.
    void restartShowsStoredStateSilently()
    {
        {
            // The inner block ends the first panel before the second one is made. Otherwise both
            // would want the same device, and the second would not get it.
            auto monitor = startPanel();
            click(monitor->relayButton(3));
            click(monitor->relayButton(12));
            // Relay 3 on is 2 * 3 - 1 = 5 and relay 12 on is 23 = 0x17. Reading both here leaves
            // the terminal empty for the check after the restart.
            QCOMPARE(m_pty->readExactly(2), QByteArray("\x05\x17"));
            QVERIFY(monitor->close());
        }
        // No settings file is written for this panel: it reads the one the first panel left
        // behind.
        frmMonitor monitor;
        QVERIFY(showAndStart(monitor));
        for (int k = 1; k <= 12; ++k)
            QCOMPARE(!monitor.onLamp(k)->isHidden(), k == 3 || k == 12);
        click(monitor.relayButton(1));
        QCOMPARE(m_pty->readExactly(1), Marker);
    }

    // A band code is four bytes, one per binary digit, lowest digit first. Digit n, counted from
    // 0, sends 0x18 + 2 * n, plus 1 when it is set. Band 5 is 1 + 4, so digits 0 and 2 are set:
    // 0x19, 0x1A, 0x1D, 0x1E, and the display reads 1010.
    void bandButtons_data()
    {
        QTest::addColumn<int>("band");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("indicator");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("shown");
        QTest::newRow("160") << 1 << "Command1"
                             << "Command14" << QByteArray("\x19\x1A\x1C\x1E") << "1000";
        QTest::newRow("80") << 2 << "Command22"
                            << "Command15" << QByteArray("\x18\x1B\x1C\x1E") << "0100";
        QTest::newRow("40") << 3 << "Command23"
                            << "Command16" << QByteArray("\x19\x1B\x1C\x1E") << "1100";
        QTest::newRow("30") << 4 << "Command24"
                            << "Command17" << QByteArray("\x18\x1A\x1D\x1E") << "0010";
        QTest::newRow("20") << 5 << "Command25"
                            << "Command18" << QByteArray("\x19\x1A\x1D\x1E") << "1010";
        QTest::newRow("17") << 6 << "Command26"
                            << "Command19" << QByteArray("\x18\x1B\x1D\x1E") << "0110";
        QTest::newRow("15") << 7 << "Command27"
                            << "Command20" << QByteArray("\x19\x1B\x1D\x1E") << "1110";
        QTest::newRow("12") << 8 << "Command28"
                            << "Command21" << QByteArray("\x18\x1A\x1C\x1F") << "0001";
        // The button labelled 10 is band 9 here. It also sets BandStatus10, so two flags go with
        // one indicator and one code.
        QTest::newRow("10") << 9 << "Command29"
                            << "Command30" << QByteArray("\x19\x1A\x1C\x1F") << "1001";
    }

    // A band click lights its indicator alone, stores it and sends its code;
    // the next start sends the stored band's code once the port is open.
    void bandButtons()
    {
        QFETCH(int, band);
        QFETCH(QString, button);
        QFETCH(QString, indicator);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, shown);
        {
            // Start-up with band 1 stored sends that band's code. It must be read off before the
            // click, or the click's bytes would be compared with it.
            auto monitor = startPanel(QStringLiteral("BandStatus1=True\n"));
            QVERIFY(!monitor->bandIndicator(0)->isHidden());
            QCOMPARE(m_pty->readExactly(4), QByteArray("\x19\x1A\x1C\x1E"));
            // A click on the lit band would land on its indicator. For the 160 row the 80 button
            // is pressed first, which uncovers Command1, and the four bytes it sends are read
            // before the real click.
            const QString otherButton = band == 1 ? QStringLiteral("Command22") : QStringLiteral("Command1");
            if (band == 1) // its own indicator covers it: choose another band first
                click(control(monitor.get(), otherButton));
            if (band == 1)
                QCOMPARE(m_pty->readExactly(4), QByteArray("\x18\x1B\x1C\x1E"));

            click(control(monitor.get(), button));
            QCOMPARE(m_pty->readExactly(4), bytes);
            QCOMPARE(monitor->bandCodeDisplay()->text(), shown);
            for (int i = 0; i < 9; ++i)
                QCOMPARE(!monitor->bandIndicator(i)->isHidden(),
                         monitor->bandIndicator(i)->objectName() == indicator);
            const auto stored = startUpLines();
            // Band 9 is the one case with two flags set. For band 3 BandStatus3 alone is True and
            // the other nine are False.
            for (int b = 1; b <= 10; ++b)
                QCOMPARE(stored.value(SettingsKeys::bandStatus(b)) == "True",
                         b == band || (band == 9 && b == 10));
        }
        // The first panel is destroyed without close(), so what this start finds was stored by the
        // click itself. For band 9 both flags are set, and the code is still the one for band 9.
        frmMonitor monitor;
        QVERIFY(showAndStart(monitor));
        QCOMPARE(m_pty->readExactly(4), bytes);
        QCOMPARE(monitor.bandCodeDisplay()->text(), shown);
    }

    // Rows with no expected bytes also name Command14, the indicator lit at the start, so a report
    // that is ignored must leave both the line and the window unchanged.
    void bandFollower_data()
    {
        QTest::addColumn<QList<int>>("reported");
        QTest::addColumn<QByteArray>("written");
        QTest::addColumn<QString>("lit");
        QTest::newRow("3 while 160 is lit") << QList<int>{3} << QByteArray("\x19\x1B\x1C\x1E") << "Command16";
        // Bands 9 and 10 share an indicator and a code. The report of 10 finds that pair lit
        // already, so four bytes are expected and not eight.
        QTest::newRow("9 then 10: one code")
            << QList<int>{9, 10} << QByteArray("\x19\x1A\x1C\x1F") << "Command30";
        QTest::newRow("0 changes nothing") << QList<int>{0} << QByteArray() << "Command14";
        QTest::newRow("11 changes nothing") << QList<int>{11} << QByteArray() << "Command14";
        QTest::newRow("-1 changes nothing") << QList<int>{-1} << QByteArray() << "Command14";
        QTest::newRow("the lit band: nothing") << QList<int>{1} << QByteArray() << "Command14";
    }

    void bandFollower()
    {
        QFETCH(QList<int>, reported);
        QFETCH(QByteArray, written);
        QFETCH(QString, lit);
        auto monitor = startPanel(QStringLiteral("BandStatus1=True\n"));
        // Takes the start-up code off the line, so that what follows comes from the reports.
        QCOMPARE(m_pty->readExactly(4), QByteArray("\x19\x1A\x1C\x1E"));
        for (int band : reported)
            monitor->followBand(band);
        click(monitor->relayButton(1));
        // Compares the expected bytes and the marker in one read. For a row that changes nothing
        // this is the marker alone; a code sent in error would arrive before it and break the
        // match.
        QCOMPARE(m_pty->readExactly(written.size() + 1), written + Marker);
        for (int i = 0; i < 9; ++i)
            QCOMPARE(!monitor->bandIndicator(i)->isHidden(), monitor->bandIndicator(i)->objectName() == lit);
    }

    // Command32 switches On and Command31 switches Off, while Command33 and Command34 show which
    // is set.
    void oleSwitch()
    {
        auto monitor = startPanel();
        QWidget *off = control(monitor.get(), "Command33");
        QWidget *on = control(monitor.get(), "Command34");
        QVERIFY(!off->isHidden() && on->isHidden());
        click(control(monitor.get(), "Command32"));
        QVERIFY(off->isHidden() && !on->isHidden());
        click(control(monitor.get(), "Command31"));
        QVERIFY(!off->isHidden() && on->isHidden());
        // Leaves the switch On, so that the second start-up below has something to put back. The
        // marker that follows shows that none of the three OLE clicks sent a byte.
        click(control(monitor.get(), "Command32"));
        click(monitor->relayButton(1));
        QCOMPARE(m_pty->readExactly(1), Marker);

        // Every start-up puts it back to Off.
        monitor->hide();
        QVERIFY(showAndStart(*monitor));
        QVERIFY(!off->isHidden() && on->isHidden());
    }

    // The lamps flash exactly while the port is open.
    void activityLamps()
    {
        auto monitor = startPanel();
        // Timer2 does not have to run as soon as start-up has finished, so the test waits for it.
        QTRY_VERIFY(monitor->timer2()->isActive());
        const ActivityLamps *lamps = monitor->activityLamps();
        QTRY_VERIFY(lamps->picture3Shown() != lamps->picture5Shown());
        const bool leftLit = lamps->picture3Shown();
        // Waiting for the opposite state shows that the lamps change places. The check before it
        // alone would pass with one lamp stuck on.
        QTRY_COMPARE(lamps->picture3Shown(), !leftLit);
        // The pictures keep their names: found by them, they tell what the lamps show.
        const auto *picture3 = monitor->findChild<LampPicture *>(QStringLiteral("Picture3"));
        const auto *picture5 = monitor->findChild<LampPicture *>(QStringLiteral("Picture5"));
        QVERIFY(picture3 && picture5);
        QCOMPARE(picture3->isHidden(), !lamps->picture3Shown());
        QCOMPARE(picture5->property("visible").toBool(), lamps->picture5Shown());
        // The dim pictures stay shown throughout; the flashing hides and shows Picture3 and
        // Picture5.
        for (const char *dim : {"Picture2", "Picture4"})
            QVERIFY(!monitor->findChild<LampPicture *>(QLatin1String(dim))->isHidden());

        // The port is closed behind the window's back, so Timer2 stops a little later and has to
        // be waited for.
        monitor->port().close();
        QTRY_VERIFY(!monitor->timer2()->isActive());
        const bool leftNow = lamps->picture3Shown();
        monitor->timer1()->stop(); // no tick can start it again
        // Fifty milliseconds are five flash intervals, enough for a lamp that still flashed to
        // have changed.
        QTest::qWait(50);
        QCOMPARE(lamps->picture3Shown(), leftNow);
    }

    // What is painted alternates too, as the screen shows it: the window's backing store, which
    // only changes when the lamps are painted, holds one lamp bright and the other dim, and a
    // moment later the other way round.
    void activityLampsOnScreen()
    {
        auto monitor = startPanel();
        QTRY_VERIFY(monitor->timer2()->isActive());
        const ActivityLamps *lamps = monitor->activityLamps();
        const int dpi = monitor->logicalDpiX();
        const auto px = [dpi](int t) { return int(std::lround(t * dpi / 1440.0)); };
        // The middle of each lamp, where only its own picture is painted.
        const int lamp = px(255);
        const QRect leftMiddle(lamp / 2 - 3, lamp / 2 - 3, 6, 6);
        // Both positions are converted before they are subtracted, in the same way as layout()
        // rounds them: 248 - 232 = 16 pixels at 96 dpi. Converting the difference instead could
        // miss by a pixel at other resolutions.
        const QRect rightMiddle = leftMiddle.translated(px(3720) - px(3480), 0);
        // grabWindow() takes coordinates within the window, so the corner of the lamps has to be
        // mapped to it.
        const QPoint origin = lamps->mapTo(monitor.get(), QPoint(0, 0));
        struct Lamps
        {
            QImage left, right;
        };
        const auto onScreen = [&] {
            // Both lamps are cut from a single grab and so show the same moment. With a grab for
            // each lamp a flash could fall between them and make them look alike.
            const QImage shown =
                monitor->screen()
                    ->grabWindow(monitor->winId(), origin.x(), origin.y(), lamps->width(), lamps->height())
                    .toImage()
                    .convertToFormat(QImage::Format_RGB32);
            return Lamps{shown.copy(leftMiddle), shown.copy(rightMiddle)};
        };
        const auto lightness = [](const QImage &image) { return image.pixelColor(2, 2).lightness(); };

        Lamps first = onScreen();
        // A platform that does not let the program read the screen gives null images. Stopping
        // here names that cause before the comparisons fail for a less obvious one.
        QVERIFY2(!first.left.isNull() && !first.right.isNull(), "the screen cannot be read");
        // QTRY_VERIFY2 evaluates its expression again on every poll. The assignment inside it
        // therefore takes a new picture each time and leaves the one that matched in first.
        QTRY_VERIFY2((first = onScreen()).left != first.right, "both lamps look the same");
        // The two must differ in brightness and not just in some pixel, as one is lit and the
        // other dim.
        QVERIFY(lightness(first.left) != lightness(first.right));
        Lamps second;
        // The later picture must be the exact mirror of the first: left now looks as right did,
        // and right as left did. A lamp that merely went dark would not satisfy both halves.
        QTRY_VERIFY2((second = onScreen()).left == first.right && second.right == first.left,
                     "the lamps on the screen do not change places");
    }

    // COM 5 lies within the ten port options of Setup, COM 10 is the last of them and COM 12 has
    // none.
    void portAbsent_data()
    {
        QTest::addColumn<int>("port");
        QTest::newRow("COM 5") << 5;
        QTest::newRow("COM 10") << 10;
        QTest::newRow("COM 12, no option") << 12;
    }

    // The message names the port; nothing is written; the panel stays
    // usable and says why a click did nothing.
    void portAbsent()
    {
        QFETCH(int, port);
        // A stored band gives start-up a code to send, so the empty code display below shows that
        // a code which could not be sent is not displayed either.
        writeIni(portsSection({{port, QStringLiteral("/dev/tarn-absent")}}) +
                 QStringLiteral("[StartUp]\nMeter-ComPort=%1\nBandStatus3=True\n").arg(port));
        frmMonitor monitor;
        QVERIFY(showAndStart(monitor));
        QCOMPARE(m_boxes->texts(),
                 QStringList{QStringLiteral("COM %1: not available. Check Comm Port setting.").arg(port)});
        QVERIFY(!monitor.port().isOpen());
        QVERIFY(monitor.bandCodeDisplay()->text().isEmpty());
        QVERIFY(monitor.statusText().contains(QLatin1String("/dev/tarn-absent")));
        frmSetup *setup = monitor.setupDialog();
        // Port p is option p - 1. For COM 12 the comparison is false for all ten, so no option may
        // be checked.
        for (int i = 0; i < 10; ++i)
            QCOMPARE(setup->option(i)->isChecked(), i == port - 1);

        // A relay that could not be switched keeps its old lamp and its old stored state, since
        // the lamp stands for what the module was told.
        click(monitor.relayButton(2));
        QVERIFY(monitor.onLamp(2)->isHidden());
        QVERIFY(monitor.statusText().startsWith(QLatin1String("Relay 2 not switched")));
        QCOMPARE(startUpLines().value("RelayStatus2"), QStringLiteral("False"));

        // A band click differs from a relay click: the indicator and the stored flag follow the
        // choice even though no code could be sent. The status line then reports the missing code.
        click(control(&monitor, "Command22"));
        QVERIFY(!monitor.bandIndicator(1)->isHidden());
        QCOMPARE(startUpLines().value("BandStatus2"), QStringLiteral("True"));
        QVERIFY(monitor.statusText().startsWith(QLatin1String("Band code not sent")));
        QVERIFY(monitor.bandCodeDisplay()->text().isEmpty());
        QTRY_VERIFY(!monitor.timer2()->isActive());
        // Still the one box from start-up: failed clicks are told in the status line and raise no
        // box of their own.
        QCOMPARE(m_boxes->texts().size(), 1);
    }

    // The three rows are a text that fits, a long path with a few places to break it, and a word
    // of 300 letters with none.
    void statusLineReadsWhole_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("elided");
        QTest::newRow("short") << "Rig not connected" << false;
        QTest::newRow("a device path, as at a start without the module")
            << "COM 1 not available: /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0: No such "
               "file or directory"
            << true;
        QTest::newRow("one long word") << QString(300, QLatin1Char('x')) << true;
    }

    // What does not fit is cut with "…", the tooltip holds it whole, and the window keeps its size.
    void statusLineReadsWhole()
    {
        QFETCH(QString, text);
        QFETCH(bool, elided);
        auto monitor = startPanel();
        QVERIFY(monitor->statusText().isEmpty());
        // Taken before the report. A label that asked for room for its whole text would widen the
        // window, and the later comparison would show it.
        const QSize size = monitor->size();
        auto *line = control<QLabel>(monitor.get(), QStringLiteral("StatusLineText"));
        QVERIFY(line);

        monitor->controller().report(PanelController::Trouble::Settings, text);
        QCoreApplication::sendPostedEvents(); // the layout's requests, had the text asked for room
        // statusText() gives the whole message even when the label shows it cut, so tests that
        // look for a word in it do not depend on the window's width.
        QCOMPARE(monitor->statusText(), text);
        QCOMPARE(line->toolTip(), text);
        QVERIFY(line->isVisibleTo(monitor.get()));
        QCOMPARE(monitor->size(), size);
        const QRect room = line->contentsRect();
        // Measures the text as it is shown, with the label's own font, against the space inside
        // the label. The next check maps that space to the window to make sure none of it lies
        // outside.
        QVERIFY(line->fontMetrics().horizontalAdvance(line->text()) <= room.width());
        QVERIFY(monitor->rect().contains(QRect(line->mapTo(monitor.get(), room.topLeft()), room.size())));
        if (elided) {
            QVERIFY2(line->text().endsWith(QChar(0x2026)), qPrintable(line->text()));
            // An ellipsis alone would pass the other checks and tell the operator nothing.
            QVERIFY(line->text().size() > 1);
            // Without the ellipsis the shown text must be the beginning of the message, so the cut
            // is at the end and not in the middle.
            QVERIFY(text.startsWith(line->text().chopped(1)));
        } else {
            QCOMPARE(line->text(), text);
        }

        // A shorter text after it is shown whole again.
        monitor->controller().report(PanelController::Trouble::Settings, QStringLiteral("Saved"));
        QCOMPARE(line->text(), QStringLiteral("Saved"));
        QCOMPARE(line->toolTip(), QStringLiteral("Saved"));
    }

    // A program that holds the device makes it "not available" too.
    void portHeldElsewhere()
    {
        // Opened before the panel starts and kept open to the end of the test, so the device is
        // already taken when the panel tries it.
        SerialPort other;
        // The resolver ignores the port number, so this port opens the test's terminal whatever
        // number it is set to.
        other.setDeviceResolver([this](int) { return m_pty->slavePath(); });
        other.setSettings(QStringLiteral("19200,n,8,1"));
        QVERIFY(other.open());
        auto monitor = startPanel();
        QCOMPARE(m_boxes->texts(),
                 QStringList{QStringLiteral("COM 1: not available. Check Comm Port setting.")});
        QVERIFY(!monitor->port().isOpen());
    }

    // Setup: choices reach the port on Apply and take effect when the
    // dialog closes; labels go to the buttons as they are typed.
    void setupAppliesPortAndBaud()
    {
        // Declared before the panel so that it is destroyed after it: the panel's port is open on
        // this terminal at the end of the test.
        Pty com3;
        writeIni(portsSection({{1, m_pty->slavePath()}, {3, com3.slavePath()}}) +
                 QStringLiteral("[StartUp]\nBandStatus5=True\n"));
        frmMonitor monitor;
        QVERIFY(showAndStart(monitor));
        QCOMPARE(m_pty->readExactly(4), QByteArray("\x19\x1A\x1D\x1E"));

        monitor.findChild<QAction *>("mnuSetup")->trigger();
        QVERIFY(monitor.isHidden());
        frmSetup *setup = monitor.setupDialog();
        QVERIFY(setup->isVisible());
        QCOMPARE(setup->tabs()->currentWidget()->objectName(), QStringLiteral("RelaysPage"));
        // Setup opens on the Relays page, so the test turns to the first page for the port and
        // baud options.
        setup->tabs()->setCurrentIndex(0);
        click(control(setup, "Option1(2)"));
        click(control(setup, "Option1(13)"));
        QVERIFY(!setup->option(0)->isChecked());
        QCOMPARE(control<QLabel>(setup, "DeviceLabel")->text(),
                 QStringLiteral("Com 3 is %1").arg(com3.slavePath()));
        // In this dialog Command2 is Apply; in the main window the same name belongs to relay 1.
        // The search starts at setup, which keeps the two apart.
        click(control(setup, "Command2"));

        // Apply stores the choice and leaves the port closed. It is opened with the new values
        // when the dialog closes and start-up runs again.
        QVERIFY(!monitor.port().isOpen());
        QCOMPARE(startUpLines().value("Meter-ComPort"), QStringLiteral("3"));
        QCOMPARE(startUpLines().value("Meter-ComSettings"), QStringLiteral("9600,N,8,1"));

        // Both spies are set up before close(), as signals sent earlier than that would not be
        // counted.
        QSignalSpy started(&monitor, &frmMonitor::startupFinished);
        QSignalSpy gone(setup, &QObject::destroyed);
        QVERIFY(setup->close());
        QVERIFY(started.wait());
        // Delivers a pending deferred deletion of the dialog now, so that its destroyed signal can
        // be counted in the next line.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(gone.count(), 1);
        QVERIFY(monitor.isVisible());
        QVERIFY(monitor.port().isOpen());
        QCOMPARE(monitor.port().deviceName(), com3.slavePath());
        // Start-up sends the stored band again, and it must arrive on the newly chosen terminal.
        QCOMPARE(com3.readExactly(4), QByteArray("\x19\x1A\x1D\x1E"));
        QCOMPARE(com3.baudRate(), 9600);
        // The old dialog is deleted, so setup must not be used from here on. The panel makes a new
        // dialog, whose options come from the stored values.
        frmSetup *fresh = monitor.setupDialog();
        QVERIFY(fresh->option(2)->isChecked());
        QVERIFY(fresh->option(13)->isChecked());
    }

    void setupWithoutApplyChangesNoPort()
    {
        auto monitor = startPanel(QStringLiteral("Meter-ComSettings=2400,N,8,1\n"));
        monitor->findChild<QAction *>("mnuSetup")->trigger();
        frmSetup *setup = monitor->setupDialog();
        QVERIFY(setup->option(11)->isChecked());
        // Picks COM 5 and 19200 and leaves out Apply, so closing the dialog must drop both
        // choices.
        click(control(setup, "Option1(4)"));
        click(control(setup, "Option1(14)"));
        QSignalSpy started(monitor.get(), &frmMonitor::startupFinished);
        setup->close();
        QVERIFY(started.wait());
        QCOMPARE(startUpLines().value("Meter-ComPort"), QStringLiteral("1"));
        QCOMPARE(startUpLines().value("Meter-ComSettings"), QStringLiteral("2400,N,8,1"));
        QVERIFY(monitor->setupDialog()->option(0)->isChecked());
        QVERIFY(monitor->setupDialog()->option(11)->isChecked());
        QVERIFY(monitor->port().isOpen());
    }

    void setupLabels()
    {
        auto monitor = startPanel(QStringLiteral("Relay9=Dipole\n"));
        QCOMPARE(monitor->relayButton(9)->text(), QStringLiteral("Dipole"));
        monitor->findChild<QAction *>("mnuSetup")->trigger();
        frmSetup *setup = monitor->setupDialog();
        // The fields are not numbered like the relays: Text2 holds the label of relay 1 and Text15
        // that of relay 9.
        QLineEdit *text2 = control<QLineEdit>(setup, "Text2");
        QLineEdit *text15 = control<QLineEdit>(setup, "Text15");
        QCOMPARE(text15->text(), QStringLiteral("Dipole"));

        text2->selectAll();
        QTest::keyClicks(text2, QStringLiteral("Beam 40m 15m"));
        QCOMPARE(monitor->relayButton(1)->text(), QStringLiteral("Beam 40m 15m"));
        text15->selectAll();
        QTest::keyClick(text15, Qt::Key_Delete);
        QCOMPARE(monitor->relayButton(9)->text(), QString());

        QSignalSpy started(monitor.get(), &frmMonitor::startupFinished);
        setup->close();
        QVERIFY(started.wait());
        QCOMPARE(startUpLines().value("Relay1"), QStringLiteral("Beam 40m 15m"));
        // The start-up after Setup keeps an empty label empty, in the file and on the button. The
        // repair comes with a new frmMonitor, as the end of the test shows.
        QCOMPARE(startUpLines().value("Relay9"), QString());
        QCOMPARE(monitor->relayButton(1)->text(), QStringLiteral("Beam 40m 15m"));
        QCOMPARE(monitor->relayButton(9)->text(), QString());
        // The first panel must be gone before the next one starts, or the port would still be
        // held.
        monitor.reset();

        // At the next program start the empty label gets the button's own caption.
        frmMonitor again;
        QVERIFY(showAndStart(again));
        QCOMPARE(again.relayButton(9)->text(), QStringLiteral("Relay9"));
        QCOMPARE(startUpLines().value("Relay9"), QStringLiteral("Relay9"));
    }

    // Each row spoils one key. An unreadable port or unreadable line settings leave nothing to
    // open, so the port stays closed; a bad flag or coordinate does not stop it from opening.
    void corruptedSettings_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("portStaysClosed");
        QTest::newRow("port abc") << "Meter-ComPort"
                                  << "abc" << true;
        QTest::newRow("port too large") << "Meter-ComPort"
                                        << "70000" << true;
        QTest::newRow("line settings") << "Meter-ComSettings"
                                       << "fast" << true;
        QTest::newRow("flag Yes") << "RelayStatus3"
                                  << "Yes" << false;
        QTest::newRow("band flag") << "BandStatus10"
                                   << "maybe" << false;
        QTest::newRow("coordinate x") << "Position-Left"
                                      << "x" << false;
    }

    // The operator is told which key holds what, in which file; every other
    // setting still loads and the file is left as it was.
    void corruptedSettings()
    {
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(bool, portStaysClosed);
        QString startUp = QStringLiteral("Relay2=Vertical\nRelayStatus7=True\nBandStatus4=True\n"
                                         "Position-Left=1500\nPosition-Top=900\n");
        // The bad line is added last. In the Position-Left row the key then stands twice in the
        // section, and the later line is the one under test.
        startUp += key + QLatin1Char('=') + value + QLatin1Char('\n');
        writeIni(firstRunFile(m_pty->slavePath()) + QStringLiteral("[StartUp]\n") + startUp);
        frmMonitor monitor;
        QVERIFY(showAndStart(monitor));
        const QString before = readIni();

        QCOMPARE(m_boxes->texts().size(), 1);
        const QString message = m_boxes->texts().first();
        // The value must appear in quotation marks, which also keeps a short one such as x from
        // matching a letter elsewhere in the message.
        QVERIFY2(message.contains(key) && message.contains(QLatin1Char('"') + value + QLatin1Char('"')) &&
                     message.contains(iniPath()),
                 qPrintable(message));
        QCOMPARE(monitor.relayButton(2)->text(), QStringLiteral("Vertical"));
        QVERIFY(!monitor.onLamp(7)->isHidden());
        QVERIFY(!monitor.bandIndicator(3)->isHidden());
        // 900 twips are 60 pixels and 1500 are 100, at 96 dpi. The vertical position must load
        // even when the horizontal one is unreadable; x is not checked in that row.
        QCOMPARE(monitor.pos().y(), 60);
        if (key != QLatin1String("Position-Left"))
            QCOMPARE(monitor.pos().x(), 100);
        QCOMPARE(monitor.port().isOpen(), !portStaysClosed);
        QCOMPARE(readIni(), before);
        // With the port closed the status line must say something; with the port open the code of
        // the stored band 4 must arrive, binary 0010 with the lowest digit first.
        if (portStaysClosed)
            QVERIFY(!monitor.statusText().isEmpty());
        else
            QCOMPARE(m_pty->readExactly(4), QByteArray("\x18\x1A\x1D\x1E"));
    }

    // Pairs four texts the port cannot use with four different occasions on which the panel saves:
    // a band click, Apply, closing Setup and leaving the program.
    void unusableLineSettingsAreKept_data()
    {
        QTest::addColumn<QString>("settings");
        QTest::addColumn<QString>("save");
        QTest::newRow("a word, band click") << "fast"
                                            << "band click";
        QTest::newRow("speed alone, Apply without a baud rate") << "9600"
                                                                << "Apply";
        QTest::newRow("unknown parity, Setup closed") << "9600,x,8,1"
                                                      << "Setup closed";
        QTest::newRow("three parts, window closed") << "19200,n,8"
                                                    << "window closed";
    }

    // Line settings the port cannot use stay as they are in the file through
    // every save, and Setup offers no baud rate for them: the panel never
    // puts a speed in their place that nobody chose.
    void unusableLineSettingsAreKept()
    {
        QFETCH(QString, settings);
        QFETCH(QString, save);
        auto monitor = startPanel(QStringLiteral("Meter-ComSettings=%1\n").arg(settings));
        QCOMPARE(m_boxes->texts().size(), 1);
        QVERIFY(!monitor->port().isOpen());
        for (int i = 10; i < 15; ++i)
            QVERIFY2(!monitor->setupDialog()->option(i)->isChecked(), qPrintable(QString::number(i)));

        // Each way of saving changes one other value, which shows that it saved.
        QString changedKey, changedValue;
        if (save == QLatin1String("band click")) {
            click(control(monitor.get(), "Command22"));
            changedKey = QStringLiteral("BandStatus2");
            changedValue = QStringLiteral("True");
        } else if (save == QLatin1String("Apply")) {
            monitor->findChild<QAction *>("mnuSetup")->trigger();
            frmSetup *setup = monitor->setupDialog();
            setup->tabs()->setCurrentIndex(0);
            // Chooses COM 2 and no baud rate, so Apply has a port to store but no speed.
            click(control(setup, "Option1(1)"));
            click(control(setup, "Command2"));
            changedKey = QStringLiteral("Meter-ComPort");
            changedValue = QStringLiteral("2");
        } else if (save == QLatin1String("Setup closed")) {
            monitor->findChild<QAction *>("mnuSetup")->trigger();
            frmSetup *setup = monitor->setupDialog();
            QLineEdit *text2 = control<QLineEdit>(setup, "Text2");
            text2->selectAll();
            QTest::keyClicks(text2, QStringLiteral("Dipole"));
            QSignalSpy started(monitor.get(), &frmMonitor::startupFinished);
            setup->close();
            QVERIFY(started.wait());
            // The dialog made after the new start-up must again show no baud rate, or the next
            // Apply would store one that nobody chose.
            for (int i = 10; i < 15; ++i)
                QVERIFY(!monitor->setupDialog()->option(i)->isChecked());
            changedKey = QStringLiteral("Relay1");
            changedValue = QStringLiteral("Dipole");
        } else {
            // followBand() lights band 7 without storing it, as shutDown() shows, so the flag can
            // reach the file only through the save on exit.
            monitor->followBand(7);
            QSignalSpy ended(monitor.get(), &frmMonitor::ended);
            monitor->findChild<QAction *>("mnuExit")->trigger();
            QCOMPARE(ended.count(), 1);
            changedKey = QStringLiteral("BandStatus7");
            changedValue = QStringLiteral("True");
        }
        const auto stored = startUpLines();
        QCOMPARE(stored.value(changedKey), changedValue);
        QCOMPARE(stored.value("Meter-ComSettings"), settings);
        QCOMPARE(stored.size(), 38);
    }

    // Pulling the adapter while the panel runs: told once in the window,
    // lamps as they were, no crash, and the panel keeps going.
    void unpluggedDevice()
    {
        // Relay 4 is lit from the store without a byte being sent, so the click on relay 1 below
        // must still be the first thing to arrive.
        auto monitor = startPanel(QStringLiteral("RelayStatus4=True\n"));
        click(monitor->relayButton(1));
        QCOMPARE(m_pty->readExactly(1), Marker);
        QTRY_VERIFY(monitor->timer2()->isActive());

        // Closing the master side ends the connection for the panel's open port, much as pulling
        // the adapter would. The port notices it later, hence the waiting checks.
        m_pty->closeMaster();
        QTRY_VERIFY(!monitor->port().isOpen());
        QTRY_VERIFY(monitor->statusText().contains(QLatin1String("lost")));
        QTRY_VERIFY(!monitor->timer2()->isActive());

        // Both relays are lit, so either click would switch one off. Without a port the lamps and
        // the stored states must stay on, and the status line names the relay clicked last.
        click(monitor->relayButton(1));
        click(monitor->relayButton(4));
        QVERIFY(!monitor->onLamp(1)->isHidden());
        QVERIFY(!monitor->onLamp(4)->isHidden());
        QVERIFY(monitor->statusText().startsWith(QLatin1String("Relay 4 not switched")));
        QVERIFY(m_boxes->texts().isEmpty());
        QCOMPARE(startUpLines().value("RelayStatus1"), QStringLiteral("True"));
        QCOMPARE(startUpLines().value("RelayStatus4"), QStringLiteral("True"));

        // Plugged in again: the next start-up finds it.
        m_pty->reopen();
        // The reopened terminal may have another path, so the COM1 line is written again. A dot
        // does not match a line break, so the pattern ends with that line and the rest of the file
        // is kept.
        writeIni(readIni().replace(QRegularExpression(QStringLiteral("COM1=.*")),
                                   QStringLiteral("COM1=") + m_pty->slavePath()));
        monitor->hide();
        QVERIFY(showAndStart(*monitor));
        QVERIFY(monitor->port().isOpen());
        QVERIFY(monitor->statusText().isEmpty());
    }

    // A save that cannot be written is told in the status line, and the file
    // keeps its previous, whole content; the next save that works stores it all.
    void failedSaveIsToldInTheWindow()
    {
        auto monitor = startPanel();
        {
            // The limit lasts as long as this object, so saves fail up to the closing brace and
            // work again after it.
            const FileSizeLimit full;
            click(monitor->relayButton(6));
            QCOMPARE(m_pty->readExactly(1), QByteArray("\x0B"));
            // The lamp follows the byte that was sent (2 * 6 - 1 = 11 = 0x0B) and not the save, so
            // window and file disagree until a later save succeeds.
            QVERIFY(!monitor->onLamp(6)->isHidden());
            QVERIFY(monitor->statusText().startsWith(QLatin1String("Settings not saved")));
            QVERIFY(monitor->statusText().contains(iniPath()));
            QCOMPARE(startUpLines().value("RelayStatus6"), QStringLiteral("False"));
            QCOMPARE(startUpLines().size(), 38);
        }
        click(monitor->relayButton(7));
        // A save writes the panel's whole state, so the click on relay 7 also brings the state of
        // relay 6 that could not be stored before.
        QCOMPARE(startUpLines().value("RelayStatus6"), QStringLiteral("True"));
        QCOMPARE(startUpLines().value("RelayStatus7"), QStringLiteral("True"));
        QVERIFY(monitor->statusText().isEmpty());
    }

    // Start-up runs on every show by the program, not on other activations.
    void startUpRunsOnEachShow()
    {
        auto monitor = startPanel();
        // Set up after the first start-up, so the count begins at zero.
        QSignalSpy started(monitor.get(), &frmMonitor::startupFinished);
        monitor->activateWindow();
        QApplication::setActiveWindow(monitor.get());
        QCoreApplication::processEvents();
        QCOMPARE(started.count(), 0);

        // A stored state changed behind the panel's back shows up on the next run.
        writeIni(
            readIni().replace(QStringLiteral("RelayStatus8=False"), QStringLiteral("RelayStatus8=True")));
        // Start-up wrote every key, so the text RelayStatus8=False is there for the replacement
        // above to find. Hiding first makes the next show() a new one.
        monitor->hide();
        monitor->show();
        QVERIFY(started.wait());
        QCOMPARE(started.count(), 1);
        QVERIFY(!monitor->onLamp(8)->isHidden());
    }

    // About hides the panel; closing it shows the panel, which starts up
    // again: reloaded from the store, "OLE" back to Off.
    void aboutRunsStartUpWhenClosed()
    {
        auto monitor = startPanel();
        // Switched On beforehand, since Off is also the state after an ordinary start and would
        // prove nothing later.
        click(control(monitor.get(), "Command32"));
        monitor->findChild<QAction *>("mnuAbout")->trigger();
        QVERIFY(monitor->isHidden());
        auto *about = monitor->findChild<QDialog *>("frmAbout");
        QVERIFY(about && about->isVisible());

        // The panel comes back by itself when the dialog closes; the test makes no call to show it
        // and waits for the start-up that follows.
        QSignalSpy started(monitor.get(), &frmMonitor::startupFinished);
        about->close();
        QVERIFY(started.wait());
        QVERIFY(monitor->isVisible());
        QVERIFY(!control(monitor.get(), "Command33")->isHidden());
        QVERIFY(monitor->port().isOpen());
        QCOMPARE(m_boxes->texts(), QStringList());
    }

    // Closing saves (a band picked up by the follower included), stops the
    // follower, closes the port and asks the program to end.
    void shutDown()
    {
        auto monitor = startPanel();
        // A band reported by the follower is sent and lit at once but not stored, so the file
        // still says False below. A band click, in contrast, is stored immediately.
        monitor->followBand(7);
        QCOMPARE(m_pty->readExactly(4), QByteArray("\x19\x1B\x1D\x1E"));
        QCOMPARE(startUpLines().value("BandStatus7"), QStringLiteral("False"));
        // Makes the panel create its Setup dialog, so that the check at the end can show that
        // shutting down gets rid of it.
        monitor->setupDialog();
        QSignalSpy ended(monitor.get(), &frmMonitor::ended);
        monitor->findChild<QAction *>("mnuExit")->trigger();
        // The signal comes while the action is being triggered, once and without waiting.
        QCOMPARE(ended.count(), 1);
        QCOMPARE(startUpLines().value("BandStatus7"), QStringLiteral("True"));
        QVERIFY(!monitor->port().isOpen());
        QVERIFY(!monitor->timer1()->isActive());
        QVERIFY(!monitor->hasSetupDialog());
        QVERIFY(!monitor->isVisible());
    }
};

TARN_PANEL_TEST_MAIN(TestPanel)
#include "tst_panel.moc"
