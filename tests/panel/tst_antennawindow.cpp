// SPDX-License-Identifier: GPL-3.0-or-later
// The antennas in the panel's window: the lit band indicator's menu picks among the antennas of the
// rig's row, and a click on an antenna's relay picks it or says why not. The real window, the relay
// module on a pseudo-terminal, and a rig whose record the test writes.
#include "ControllerFixture.h"
#include "PanelTest.h"
#include "Pty.h"

#include <QAction>
#include <QMenu>
#include <QPushButton>

using namespace PanelTest;
using namespace Qt::Literals::StringLiterals;

namespace {

// The station of the help and the README, with a row whose code decides.
const QString Station = uR"([Antennas]
Ant1=Beam|1010|-|TXRX
Ant2=Dipole|1011|5|TXRX
Ant3=Loop|0001|6,7|RX
[BandMap]
Row1=20 m|14.000|14.350|Beam+Dipole|5
Row2=30 m|10.100|10.150|Dipole|4
Row3=160 m|1.800|2.000|Loop+Dipole|1
Row4=40 m|7.000|7.300|0011|3
[Safety]
TxInhibitRelay=12
)"_s;

} // namespace

// Drives the real window through its widgets and compares what the operator would see with what
// the controller then holds. Each test calls startOn() first, which writes the station, builds the
// window and feeds it a frequency; only then can an indicator or a relay button be used. The
// members are shared by the helpers and the tests, but init() and cleanup() renew them for each
// data row, so no antenna picked in one row is carried into the next.
class TestAntennaWindow : public QObject
{
    Q_OBJECT

    std::unique_ptr<Pty> m_pty;
    std::unique_ptr<MessageCatcher> m_boxes;
    std::unique_ptr<frmMonitor> m_monitor;
    // Not owned: startOn() hands the rig to the monitor, so this pointer is good only while
    // m_monitor lives.
    ScriptedRig *m_rig = nullptr;

    // The panel started on the station, the rig tuned to `mhz`.
    void startOn(double mhz)
    {
        // The settings must be on disk before the window is built, so that the station is there
        // whenever the window reads them.
        writeIni(portsSection({{1, m_pty->slavePath()}}) + Station);
        m_monitor = std::make_unique<frmMonitor>();
        auto rig = std::make_unique<ScriptedRig>();
        // Taken before the move below, which leaves `rig` null.
        m_rig = rig.get();
        m_monitor->setBandSource(std::move(rig));
        QVERIFY(showAndStart(*m_monitor));
        QVERIFY(m_monitor->port().isOpen());
        RigReading news;
        // Marks the frequency as present. The other fields are left as they are by default, so
        // this news carries a frequency and nothing else.
        news.freq = {true, mhz};
        // The record is brought up to date before the news goes out, so the rig's record and its
        // news agree on the frequency when the panel hears of it.
        m_rig->record.merge(news);
        m_rig->tell(news);
    }

    QMenu *openMenu(int band)
    {
        // Bands count from 1 in the settings and in the test rows, indicators from 0.
        QPushButton *indicator = m_monitor->bandIndicator(band - 1);
        if (indicator->isHidden())
            qWarning() << "band" << band << "is not lit";
        // Emitting the signal stands in for a right click, whatever the platform's own gesture for
        // a menu is. The menu is then looked up by object name, and the caller checks for null.
        emit indicator->customContextMenuRequested(QPoint(2, 2));
        return m_monitor->findChild<QMenu *>(u"AntennaMenu"_s);
    }

private slots:
    void init()
    {
        removeIni();
        m_pty = std::make_unique<Pty>();
        QVERIFY(m_pty->isValid());
        m_boxes = std::make_unique<MessageCatcher>();
    }

    void cleanup()
    {
        // The window goes first, while the message catcher and the other end of its port still
        // exist.
        m_monitor.reset();
        m_boxes.reset();
        m_pty.reset();
    }

    void menuOffersTheRowsAntennas_data()
    {
        QTest::addColumn<double>("mhz");
        QTest::addColumn<int>("band");
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QString>("checked");
        QTest::addColumn<QString>("choose");

        QTest::newRow("20 m: the beam first")
            << 14.1 << 5 << QStringList{u"Beam"_s, u"Dipole"_s} << u"Beam"_s << u"Dipole"_s;
        // 1.9 MHz lies in Row3, "Loop+Dipole", so the loop comes first and is ticked although it
        // is Ant3: the row's order counts, not the antennas' numbers.
        QTest::newRow("160 m: the loop first")
            << 1.9 << 1 << QStringList{u"Loop"_s, u"Dipole"_s} << u"Loop"_s << u"Dipole"_s;
        QTest::newRow("30 m: one antenna")
            << 10.12 << 4 << QStringList{u"Dipole"_s} << u"Dipole"_s << u"Dipole"_s;
        // Row4 holds the code 0011 instead of antenna names. The empty `checked` means that the
        // one entry is disabled and unticked, and the empty `choose` matches no entry, so nothing
        // is triggered.
        QTest::newRow("40 m: a code, none to choose")
            << 7.1 << 3 << QStringList{u"No antenna to choose here"_s} << QString() << QString();
    }

    void menuOffersTheRowsAntennas()
    {
        QFETCH(double, mhz);
        QFETCH(int, band);
        QFETCH(QStringList, entries);
        QFETCH(QString, checked);
        QFETCH(QString, choose);
        startOn(mhz);
        QMenu *menu = openMenu(band);
        QVERIFY(menu);
        QStringList shown;
        QString ticked;
        QAction *chosen = nullptr;
        for (QAction *entry : menu->actions()) {
            shown << entry->text();
            QCOMPARE(entry->isEnabled(), !checked.isEmpty());
            // Appended, not assigned: two ticked entries would give "BeamDipole" and fail the
            // comparison below.
            if (entry->isChecked())
                ticked += entry->text();
            if (entry->text() == choose)
                chosen = entry;
        }
        QCOMPARE(shown, entries);
        QCOMPARE(ticked, checked);
        if (chosen) {
            chosen->trigger();
            // On 30 m the choice is the antenna already ticked, so that row checks that picking it
            // again keeps it.
            QCOMPARE(m_monitor->controller().antenna(), choose);
        }
        menu->close();
        QCOMPARE(m_boxes->texts(), QStringList());
    }

    void relayButtonsSayWhoseTheyAre_data()
    {
        QTest::addColumn<int>("relay");
        QTest::addColumn<QString>("tip");
        QTest::newRow("the dipole's") << 5 << u"Antenna Dipole"_s;
        QTest::newRow("the loop's") << 7 << u"Antenna Loop"_s;
        QTest::newRow("the inhibit relay") << 12 << u"Transmit inhibit: follows the rig"_s;
        QTest::newRow("nobody's") << 1 << QString();
    }

    void relayButtonsSayWhoseTheyAre()
    {
        QFETCH(int, relay);
        QFETCH(QString, tip);
        // 14.1 MHz is the row of the beam and the dipole, yet relay 7 must still name the loop:
        // the tip tells the owner, whether or not the row allows it.
        startOn(14.1);
        QCOMPARE(m_monitor->relayButton(relay)->toolTip(), tip);
    }

    // A click on an antenna's relay picks that antenna where the row allows it, and is otherwise
    // refused with the reason, as is any click on the inhibit relay.
    void antennaRelayClick_data()
    {
        QTest::addColumn<double>("mhz");
        QTest::addColumn<int>("relay");
        QTest::addColumn<QString>("antenna");
        QTest::addColumn<QStringList>("told");

        QTest::newRow("on: picks the dipole") << 1.9 << 5 << u"Dipole"_s << QStringList();
        QTest::newRow("off: refused")
            << 10.12 << 5 << u"Dipole"_s
            << QStringList{u"Relay 5 belongs to antenna Dipole: pick another antenna to open it"_s};
        QTest::newRow("not allowed on the row")
            << 14.1 << 6 << u"Beam"_s
            << QStringList{u"Relay 6 belongs to antenna Loop, which is not allowed here"_s};
        QTest::newRow("the inhibit relay")
            << 14.1 << 12 << u"Beam"_s
            << QStringList{u"Relay 12 is the transmit inhibit relay: it follows the rig, not the hand"_s};
    }

    void antennaRelayClick()
    {
        QFETCH(double, mhz);
        QFETCH(int, relay);
        QFETCH(QString, antenna);
        QFETCH(QStringList, told);
        startOn(mhz);
        click(m_monitor->relayButton(relay));
        QCOMPARE(m_boxes->texts(), told);
        QCOMPARE(m_monitor->controller().antenna(), antenna);
    }
};

TARN_PANEL_TEST_MAIN(TestAntennaWindow)
#include "tst_antennawindow.moc"
