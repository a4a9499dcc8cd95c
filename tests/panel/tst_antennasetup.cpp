// SPDX-License-Identifier: GPL-3.0-or-later
// Setup's Antennas tab, the Station tab's inhibit relay and the antennas of the Bands tab: the real
// dialog, typed into offscreen, saving through the panel application into the settings file.
#include "AntennasPage.h"
#include "BandsPage.h"
#include "PanelApplication.h"
#include "PanelTest.h"
#include "StationPage.h"
#include "frmSetup.h"
#include "settings/AntennaSettings.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>

using namespace PanelTest;
using namespace Qt::Literals::StringLiterals;

namespace {

void fill(QTableWidget *table, const QList<QStringList> &rows)
{
    // Dropping all rows first makes the table hold exactly the given ones, whatever the page
    // showed before. The table takes ownership of the items.
    table->setRowCount(0);
    for (const QStringList &cells : rows) {
        const int r = table->rowCount();
        table->insertRow(r);
        for (int c = 0; c < cells.size(); ++c)
            table->setItem(r, c, new QTableWidgetItem(cells[c]));
    }
}

// key=value lines of one section, read naively: what an editor would see.
QStringList sectionLines(const QString &section)
{
    QStringList lines;
    bool inside = false;
    for (const QString &line : readIni().split(u'\n')) {
        if (line.startsWith(u'[')) {
            // Worked out anew at each header, so reading stops at the next section as well as
            // starting at the wanted one. The header has to match as a whole.
            inside = line == u"[%1]"_s.arg(section);
            continue;
        }
        if (inside && !line.isEmpty())
            lines << line;
    }
    return lines;
}

// The station of the help and the README.
const QList<QStringList> Station{
    {u"Beam"_s, u"1010"_s, u"-"_s, u"TXRX"_s},
    {u"Dipole"_s, u"1011"_s, u"5"_s, u"TXRX"_s},
    {u"Loop"_s, u"0001"_s, u"7, 6"_s, u"RX"_s},
};

} // namespace

// Drives the dialog through its widgets, found by object name where the page has no accessor.
// Renaming such an object breaks these tests at run time, not when they are built.
class TestAntennaSetup : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each test and before each row of a table, so no row finds settings
    // that an earlier one saved.
    void init() { removeIni(); }

    void checks_data()
    {
        QTest::addColumn<QList<QStringList>>("rows");
        QTest::addColumn<int>("inhibitRelay");
        QTest::addColumn<QString>("fault");

        // An inhibit relay of 0 matches none of the valid relays 1 to 12, which keeps the clash
        // with the inhibit relay out of these rows.
        QTest::newRow("duplicate name")
            << QList<QStringList>{Station[0], {u"beam"_s, u"-"_s, u"-"_s, u"RX"_s}} << 0
            << u"Antenna 2 (beam): the name is also Antenna 1 (Beam)'s"_s;
        QTest::newRow("no name") << QList<QStringList>{{u""_s, u"1010"_s, u"-"_s, u"TXRX"_s}} << 0
                                 << u"Antenna 1 (): it has no name"_s;
        QTest::newRow("bad code")
            << QList<QStringList>{Station[0], {u"Dipole"_s, u"102"_s, u"5"_s, u"TXRX"_s}} << 0
            << u"Antenna 2 (Dipole): code \"102\" is neither four 0/1 characters nor \"-\""_s;
        QTest::newRow("relay 13") << QList<QStringList>{{u"Loop"_s, u"0001"_s, u"6,13"_s, u"RX"_s}} << 0
                                  << u"Antenna 1 (Loop): relay 13 is not 1 to 12"_s;
        QTest::newRow("relay 0") << QList<QStringList>{{u"Loop"_s, u"0001"_s, u"0"_s, u"RX"_s}} << 0
                                 << u"Antenna 1 (Loop): relay 0 is not 1 to 12"_s;
        // Only a comma separates relays, so "6;7" is one piece of text. The message quotes it,
        // while a number out of range appears without quotes.
        QTest::newRow("relay not a number") << QList<QStringList>{{u"Loop"_s, u"0001"_s, u"6;7"_s, u"RX"_s}}
                                            << 0 << u"Antenna 1 (Loop): relay \"6;7\" is not 1 to 12"_s;
        // Loop is typed with "7, 6", so relay 6 is found as the second entry of its list and the
        // fault names the third antenna.
        QTest::newRow("the inhibit relay")
            << Station << 6 << u"Antenna 3 (Loop): relay 6 is the transmit inhibit relay"_s;
        QTest::newRow("bad use") << QList<QStringList>{Station[0], {u"Dipole"_s, u"1011"_s, u"5"_s, u"TX"_s}}
                                 << 0 << u"Antenna 2 (Dipole): use \"TX\" is neither TXRX nor RX"_s;
    }

    void checks()
    {
        QFETCH(QList<QStringList>, rows);
        QFETCH(int, inhibitRelay);
        QFETCH(QString, fault);
        frmSetup setup;
        QSignalSpy changes(&setup, &frmSetup::changed);
        // The relay is set on another tab before Save is clicked, because the antennas are checked
        // against the value in that box.
        setup.stationPage()->inhibitRelayBox()->setValue(inhibitRelay);
        AntennasPage *page = setup.antennasPage();
        fill(page->table(), rows);
        click(page->findChild<QPushButton *>(u"AntennaSave"_s));
        // One fault holds back the whole save: changed is not emitted, not even for the antennas
        // that are in order.
        QCOMPARE(changes.count(), 0);
        // The label shows one fault per line, and the expected one must equal a full line.
        QVERIFY2(page->faultsLabel()->text().split(u'\n').contains(fault),
                 qPrintable(page->faultsLabel()->text()));
    }

    // Antennas typed in, moved and saved: the file holds exactly them, with the inhibit relay the
    // Station tab chose, and reading the file gives back what the tab showed.
    void savedIsWhatTheFileHolds()
    {
        PanelApplication app;
        frmSetup setup;
        // The dialog does not write the file by itself: its changed signal carries the settings to
        // the application, which applies and stores them. Without this connection the checks of
        // the file below would find nothing.
        connect(&setup, &frmSetup::changed, &app, &PanelApplication::applySetup);
        setup.showSettings(app.setupChoices());
        AntennasPage *page = setup.antennasPage();
        // Typed as Dipole, Beam, Loop. Row 1 is then Beam, and moving it up gives the order Beam,
        // Dipole, Loop that the file must show.
        fill(page->table(), {Station[1], Station[0], Station[2]});
        page->table()->setCurrentCell(1, 0);
        click(page->findChild<QPushButton *>(u"AntennaUp"_s));
        setup.stationPage()->inhibitRelayBox()->setValue(12);
        click(page->findChild<QPushButton *>(u"AntennaSave"_s));
        QCOMPARE(page->faultsLabel()->text(), u"Saved."_s);

        // Loop was typed with "7, 6" and is stored as 6,7, so the file holds the normal form and
        // not the text as typed.
        QCOMPARE(sectionLines(u"Antennas"_s),
                 (QStringList{u"Ant1=Beam|1010|-|TXRX"_s, u"Ant2=Dipole|1011|5|TXRX"_s,
                              u"Ant3=Loop|0001|6,7|RX"_s}));
        // Filtered by key, so other entries in the section do not matter here.
        QCOMPARE(sectionLines(u"Safety"_s).filter(u"TxInhibitRelay"_s), QStringList{u"TxInhibitRelay=12"_s});
        // A new store reads the file afresh, so this compares what was really written with what
        // the page shows. The band map is empty, so no row can add a message to ignored.
        const AntennaLoad back = AntennaSettings::load(SettingsStore(), {});
        QCOMPARE(back.antennas, page->antennas(nullptr));
        QCOMPARE(back.inhibitRelay, 12);
        QCOMPARE(back.ignored, QStringList());
        // The running controller has to follow the new relay at once, without a restart.
        QCOMPARE(app.controller().inhibitRelay(), 12);
    }

    // The code column takes antenna names joined by "+" as well as a code, as the file does.
    void bandsTakeAntennasOrCodes_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QStringList>("antennas");
        // Code and antennas exclude each other: a field fills one and leaves the other empty.
        QTest::newRow("a code") << u"0101"_s << u"0101"_s << QStringList();
        QTest::newRow("one antenna") << u"Dipole"_s << QString() << QStringList{u"Dipole"_s};
        QTest::newRow("two antennas")
            << u"Beam + Dipole"_s << QString() << QStringList{u"Beam"_s, u"Dipole"_s};
    }

    void bandsTakeAntennasOrCodes()
    {
        QFETCH(QString, field);
        QFETCH(QString, code);
        QFETCH(QStringList, antennas);
        BandsPage page;
        QSignalSpy saved(&page, &BandsPage::saved);
        fill(page.table(), {{u"20 m"_s, u"14"_s, u"14.35"_s, field, u"5"_s}});
        QVERIFY2(page.save(), qPrintable(page.faultsLabel()->text()));
        QCOMPARE(saved.count(), 1);
        // The first argument of the first emission: the spy keeps each as a QVariant, which has to
        // be turned back into the list of rows.
        const auto rows = saved.first().first().value<QList<BandMapRow>>();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].code, code);
        QCOMPARE(rows[0].antennas, antennas);
        // Shown again as the file will hold it.
        page.showRows(rows);
        // Column 3 is the field for code or names. "Beam + Dipole" returns as "Beam+Dipole",
        // without its blanks.
        QCOMPARE(page.table()->item(0, 3)->text(), antennas.isEmpty() ? code : antennas.join(u'+'));
    }

    void pickingAnAntennaEditsTheField_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("after");
        // A name replaces a code, as a row cannot hold both; beside other names it is added at the
        // end, or removed if it is there already. The last row picks "beam" and drops Beam, so
        // case does not count.
        QTest::newRow("in place of a code") << u"1010"_s << u"Beam"_s << u"Beam"_s;
        QTest::newRow("in place of nothing") << u""_s << u"Beam"_s << u"Beam"_s;
        QTest::newRow("joined") << u"Beam"_s << u"Dipole"_s << u"Beam+Dipole"_s;
        QTest::newRow("dropped") << u"Beam+Dipole"_s << u"beam"_s << u"Dipole"_s;
    }

    void pickingAnAntennaEditsTheField()
    {
        QFETCH(QString, field);
        QFETCH(QString, name);
        QFETCH(QString, after);
        QCOMPARE(BandsPage::toggleAntenna(field, name), after);
    }

    // The code's editor offers the antennas the Antennas tab saved, and a pick goes into the row.
    void codeEditorOffersTheAntennas()
    {
        frmSetup setup;
        fill(setup.antennasPage()->table(), Station);
        // No application is connected here: the saved names reach the Bands tab within the dialog
        // itself.
        click(setup.antennasPage()->findChild<QPushButton *>(u"AntennaSave"_s));
        BandsPage *page = setup.bandsPage();
        setup.show();
        // The cell editor is opened in a visible view, so the window must be up and the Bands tab
        // in front before editItem().
        QVERIFY(QTest::qWaitForWindowExposed(&setup));
        setup.tabs()->setCurrentWidget(page);
        fill(page->table(), {{u"20 m"_s, u"14"_s, u"14.35"_s, u"1010"_s, u"5"_s}});
        page->table()->setCurrentCell(0, 3);
        page->table()->editItem(page->table()->item(0, 3));
        // The line edit exists only while the cell is being edited, so it can be looked up only
        // after editItem().
        auto *editor = page->table()->findChild<QLineEdit *>(u"BandMapCodeEditor"_s);
        QVERIFY(editor);
        auto *menu = editor->findChild<QMenu *>(u"BandMapAntennaMenu"_s);
        QVERIFY(menu);
        QStringList offered;
        for (QAction *pick : menu->actions())
            offered << pick->text();
        QCOMPARE(offered, (QStringList{u"Beam"_s, u"Dipole"_s, u"Loop"_s}));
        // Dipole takes the place of the code 1010, then Loop is joined to it, which gives
        // "Dipole+Loop".
        menu->actions().at(1)->trigger();
        menu->actions().at(2)->trigger();
        QCOMPARE(editor->text(), u"Dipole+Loop"_s);
        // Return commits the text and closes the editor, so the editor's own text is read before
        // this and the table's item after it.
        QTest::keyClick(editor, Qt::Key_Return);
        // The view takes the text in a call it queues on Return.
        QCoreApplication::processEvents();
        QCOMPARE(page->table()->item(0, 3)->text(), u"Dipole+Loop"_s);
        QStringList faults;
        // Reading the rows back shows that the picked text parses as two antennas, with no fault
        // reported.
        QCOMPARE(page->rows(&faults).value(0).antennas, (QStringList{u"Dipole"_s, u"Loop"_s}));
        QCOMPARE(faults, QStringList());
    }
};

TARN_PANEL_TEST_MAIN(TestAntennaSetup)
#include "tst_antennasetup.moc"
