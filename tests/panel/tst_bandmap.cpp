// SPDX-License-Identifier: GPL-3.0-or-later
// The band map: its rows as the settings file holds them, hand-edited files
// included, and Setup's Bands tab with its checks and its round trip through
// the file.
#include "BandMap.h"
#include "BandMapSettings.h"
#include "BandsPage.h"
#include "PanelTest.h"
#include "SettingsStore.h"
#include "frmSetup.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>

using namespace PanelTest;

// Follows band map rows through each form they take: a line of text, the settings file, and the
// cells of the Bands tab. Parsing and loading are checked with good and bad input, and saving is
// checked against the raw lines on disk. The page itself only checks its rows and announces them
// through saved(); writing them takes a listener that calls saveBandMap() and then commits the
// store. init() removes the settings file before each data row, so a test finds only what it wrote
// itself. The macro lets QTest carry lists of rows in a data column.
Q_DECLARE_METATYPE(QList<BandMapRow>)

namespace {

// The higher band stands first, so a save or load that sorted the rows by frequency would fail the
// comparisons that use this list.
const QList<BandMapRow> SixAndEighty = {
    {QStringLiteral("6 m"), 50.0, 54.0, QStringLiteral("0101"), 0},
    {QStringLiteral("80 m CW"), 3.5, 3.6, QStringLiteral("0011"), 2},
};

// The table's rows, typed in as an operator would: name, low, high, code, button.
void fill(QTableWidget *table, const QList<QStringList> &rows)
{
    table->setRowCount(0);
    for (const QStringList &cells : rows) {
        // Taken before the insertion: the old row count is the index of the new last row.
        const int r = table->rowCount();
        table->insertRow(r);
        // The table takes ownership of the item.
        for (int c = 0; c < cells.size(); ++c)
            table->setItem(r, c, new QTableWidgetItem(cells[c]));
    }
}

// Reads the section from the raw text and not through SettingsStore, so the tests see the exact
// lines, unusable ones included, in the order of the file.
QStringList bandMapLines()
{
    QStringList lines;
    bool in = false;
    for (const QString &line : readIni().split(QLatin1Char('\n'))) {
        // Each header decides anew, so the next section's header ends the collecting.
        if (line.startsWith(QLatin1Char('[')))
            in = line == QLatin1String("[BandMap]");
        else if (in && !line.isEmpty())
            lines << line;
    }
    return lines;
}

} // namespace

class TestBandMap : public QObject
{
    Q_OBJECT

private slots:
    void init() { removeIni(); }

    void parse_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("parses");
        QTest::addColumn<QString>("why"); // part of the reason
        QTest::newRow("the README's 6 m") << "6 m|50.000|54.000|0101|0" << true << "";
        // Blanks are trimmed from each field, and a frequency needs no fixed number of decimals.
        QTest::newRow("blanks around fields") << "  80 m CW | 3.5 |3.6 | 0011 |2 " << true << "";
        QTest::newRow("four fields") << "6 m|50|54|0101" << false << "not 5";
        QTest::newRow("code with a letter") << "6 m|50|54|10a1|0" << false << "code \"10a1\"";
        QTest::newRow("code of three") << "6 m|50|54|101|0" << false << "code \"101\"";
        QTest::newRow("NaN") << "6 m|nan|54|0101|0" << false << "\"nan\" is not a frequency";
        QTest::newRow("infinite") << "6 m|50|inf|0101|0" << false << "\"inf\" is not a frequency";
        QTest::newRow("negative") << "6 m|-50|54|0101|0" << false << "\"-50\" is not a frequency";
        // A button is one digit, 0 to 9, so 10 is the first number refused.
        QTest::newRow("button 10") << "6 m|50|54|0101|10" << false << "button \"10\"";
        // The name is judged after trimming: a single blank counts as none.
        QTest::newRow("no name") << " |50|54|0101|0" << false << "no name";
        QTest::newRow("10,000-character name")
            << QString(10000, QLatin1Char('x')) + "|50|54|0101|0" << false << "longer than 40";
    }

    void parse()
    {
        QFETCH(QString, text);
        QFETCH(bool, parses);
        QFETCH(QString, why);
        QString reason;
        const auto row = BandMap::parse(text, &reason);
        QCOMPARE(row.has_value(), parses);
        if (row) {
            // Whatever parses must survive being written and read again, also where the text
            // changes on the way, as 3.5 does when it is written as 3.500.
            QCOMPARE(BandMap::parse(BandMap::format(*row)), row);
            QCOMPARE(row->name, text.section(QLatin1Char('|'), 0, 0).trimmed());
        } else {
            // Only a part of the reason is compared, which leaves the rest of the wording free.
            QVERIFY2(reason.contains(why), qPrintable(reason));
        }
    }

    // What the file holds, read whatever wrote it: rows in order of their
    // number, unusable ones named and left out.
    void load_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("ignored"); // keys, in the order named

        const QByteArray clean =
            "[BandMap]\nRow1=6 m|50.000|54.000|0101|0\nRow2=80 m CW|3.500|3.600|0011|2\n";
        QTest::newRow("clean") << clean << QStringList{"6 m", "80 m CW"} << QStringList{};
        // The same two rows as in the clean file, with blanks around key and fields and with
        // Windows line ends; they must load alike.
        QTest::newRow("CRLF, a BOM and blanks")
            << QByteArray("\xEF\xBB\xBF[BandMap]\r\n  Row1 =  6 m | 50.000 | 54.000 | 0101 | 0 \r\n"
                          "Row2= 80 m CW|3.5|3.6|0011|2\r\n")
            << QStringList{"6 m", "80 m CW"} << QStringList{};
        // Row10 stands first in the file and would also come first if keys were sorted as text,
        // since "1" sorts before "2". Only comparing 10 with 2 as numbers puts the 6 m row first.
        QTest::newRow("order by number, not by place")
            << QByteArray("[BandMap]\nRow10=80 m CW|3.5|3.6|0011|2\nRow2=6 m|50|54|0101|0\n")
            << QStringList{"6 m", "80 m CW"} << QStringList{};
        // Row1 has a bad code and Row3 a frequency that is none. Row33 would parse and overlaps
        // nothing, so it is its number that rules it out. Colour is no row key at all, yet it is
        // reported like the others.
        QTest::newRow("bad rows left out")
            << QByteArray(
                   "[BandMap]\nRow1=6 m|50|54|10a1|0\nRow2=80 m CW|3.5|3.6|0011|2\nRow3=x|nan|1|0000|0\n"
                   "Row33=10 m|28|29.7|1001|9\nColour=blue\n")
            << QStringList{"80 m CW"} << QStringList{"Colour", "Row1", "Row3", "Row33"};
        // 3.5 to 3.6 lies inside 3.5 to 4.0. The row with the lower number stays, and the later
        // one is dropped and named.
        QTest::newRow("a row overlapping one before it")
            << QByteArray("[BandMap]\nRow1=80 m|3.5|4.0|0010|2\nRow2=80 m CW|3.5|3.6|0011|2\n")
            << QStringList{"80 m"} << QStringList{"Row2"};
        // A file without the section gives an empty map and no complaint.
        QTest::newRow("no section") << QByteArray("[StartUp]\nMeter-ComPort=1\n") << QStringList{}
                                    << QStringList{};
    }

    void load()
    {
        QFETCH(QByteArray, file);
        QFETCH(QStringList, names);
        QFETCH(QStringList, ignored);
        writeIni(QString::fromUtf8(file));
        const BandMapLoad loaded = loadBandMap(SettingsStore());
        QStringList got;
        for (const BandMapRow &row : loaded.rows)
            got << row.name;
        QCOMPARE(got, names);
        QStringList keys;
        // Each report starts with the key and a blank, so the first word is enough to tell which
        // line was left out.
        for (const QString &line : loaded.ignored)
            keys << line.section(QLatin1Char(' '), 0, 0);
        QCOMPARE(keys, ignored);
        // The message is empty exactly when nothing was left out.
        QCOMPARE(loaded.message().isEmpty(), ignored.isEmpty());
        for (const QString &key : ignored)
            QVERIFY2(loaded.message().contains(key), qPrintable(loaded.message()));
    }

    // Saving puts the rows in; text the panel could not use stays exactly
    // as it was, and the rows take the numbers it leaves free.
    void saveKeepsWhatItCannotRead()
    {
        // Row1 and Row3 are usable and may be replaced. Row2 has a bad code and Row40 is not a row
        // the panel can read, so both must stay.
        writeIni(
            QStringLiteral("[BandMap]\nRow1=6 m|50|54|0101|0\nRow2=x|50|54|10a1|0\nRow3=40 m|7|7.3|1100|3\n"
                           "Row40=a row of its own\n"));
        SettingsStore store;
        QVERIFY(saveBandMap(SixAndEighty, store));
        QVERIFY(store.commit());
        // The first new row takes number 1. Number 2 is occupied by the unreadable line, so the
        // second row takes 3, where the 40 m row was. The frequencies are written with three
        // decimals, 50 as 50.000.
        QCOMPARE(bandMapLines(), (QStringList{"Row1=6 m|50.000|54.000|0101|0", "Row2=x|50|54|10a1|0",
                                              "Row3=80 m CW|3.500|3.600|0011|2", "Row40=a row of its own"}));
        // Loading passes over Row2 and Row40, so the gap in the numbers does not show in the rows.
        QCOMPARE(loadBandMap(SettingsStore()).rows, SixAndEighty);
    }

    void saveNoRowsEmptiesTheMap()
    {
        writeIni(QStringLiteral("[BandMap]\nRow1=6 m|50|54|0101|0\n[StartUp]\nMeter-ComPort=3\n"));
        SettingsStore store;
        QVERIFY(saveBandMap({}, store));
        QVERIFY(store.commit());
        QCOMPARE(bandMapLines(), QStringList());
        // Emptying the map leaves the other sections alone.
        QCOMPARE(startUpLines().value(QStringLiteral("Meter-ComPort")), QStringLiteral("3"));
    }

    // Each check names the row and the fault; nothing is saved then.
    void checks_data()
    {
        QTest::addColumn<QList<QStringList>>("rows");
        // A whole line of the faults label, not a part of it.
        QTest::addColumn<QString>("fault");
        QTest::newRow("low not below high") << QList<QStringList>{{"6 m", "54", "50", "0101", "0"}}
                                            << "Row 1 (6 m): low 54 MHz is not below high 50 MHz";
        // Equal edges are refused as well: low must be strictly below high.
        QTest::newRow("equal edges") << QList<QStringList>{{"6 m", "50", "50", "0101", "0"}}
                                     << "Row 1 (6 m): low 50 MHz is not below high 50 MHz";
        // The fault is put on the later row, which names the earlier one it runs into.
        QTest::newRow("overlap") << QList<QStringList>{{"80 m", "3.5", "4", "0010", "2"},
                                                       {"80 m CW", "3.5", "3.6", "0011", "2"}}
                                 << "Row 2 (80 m CW) overlaps Row 1 (80 m)";
        QTest::newRow("code with a letter") << QList<QStringList>{{"6 m", "50", "54", "10a1", "0"}}
                                            << "Row 1 (6 m): code \"10a1\" is not four 0/1 characters";
        QTest::newRow("code of five") << QList<QStringList>{{"6 m", "50", "54", "01010", "0"}}
                                      << "Row 1 (6 m): code \"01010\" is not four 0/1 characters";
        QTest::newRow("button 10") << QList<QStringList>{{"6 m", "50", "54", "0101", "10"}}
                                   << "Row 1 (6 m): button 10 is not 0 to 9";
        // Text that is no number is quoted as typed, while a number out of range, like the 10
        // above, stands without quotes.
        QTest::newRow("button not a number") << QList<QStringList>{{"6 m", "50", "54", "0101", "x"}}
                                             << "Row 1 (6 m): button \"x\" is not 0 to 9";
        QTest::newRow("frequency not a number") << QList<QStringList>{{"6 m", "fifty", "54", "0101", "0"}}
                                                << "Row 1 (6 m): low \"fifty\" is not a frequency in MHz";
        // The first row is in order, so the number in the message must come from the row's place
        // in the table and not from a count of faults.
        QTest::newRow("second row named")
            << QList<QStringList>{{"6 m", "50", "54", "0101", "0"}, {"2 m", "144", "146", "0101", "-1"}}
            << "Row 2 (2 m): button -1 is not 0 to 9";
    }

    void checks()
    {
        QFETCH(QList<QStringList>, rows);
        QFETCH(QString, fault);
        BandsPage page;
        // Must be listening before the click, or a save that went through would be missed.
        QSignalSpy saved(&page, &BandsPage::saved);
        fill(page.table(), rows);
        click(page.findChild<QPushButton *>(QStringLiteral("BandMapSave")));
        QCOMPARE(saved.count(), 0);
        // Looks for the fault among the lines, so the row may cause other faults beside it.
        QVERIFY2(page.faultsLabel()->text().split(QLatin1Char('\n')).contains(fault),
                 qPrintable(page.faultsLabel()->text()));
    }

    // The tab's rows through the file and back: what is saved is what the
    // file then holds, and what the tab shows next time.
    void roundTrip_data()
    {
        QTest::addColumn<QList<BandMapRow>>("rows");
        QTest::newRow("Yaesu BCD") << BandMap::yaesuBcd();
        QTest::newRow("segments") << SixAndEighty;
        QTest::newRow("band numbers only") << BandMap::bandNumbersOnly();
        // 5.3515 MHz needs four decimals; written with only three it would come back as another
        // frequency.
        QTest::newRow("fractions of a kHz")
            << QList<BandMapRow>{{QStringLiteral("60 m"), 5.3515, 5.3665, QStringLiteral("1111"), 0}};
    }

    void roundTrip()
    {
        QFETCH(QList<BandMapRow>, rows);
        frmSetup setup;
        BandsPage *page = setup.bandsPage();
        QCOMPARE(setup.tabs()->tabText(setup.tabs()->count() - 1), QStringLiteral("Bands"));
        // Plays the part of the panel, since the page writes nothing itself. The slot runs inside
        // save(), so the file is complete when save() returns.
        connect(page, &BandsPage::saved, this, [](const QList<BandMapRow> &chosen) {
            SettingsStore store;
            QVERIFY(saveBandMap(chosen, store));
            QVERIFY(store.commit());
        });
        page->showRows(rows);
        QVERIFY(page->save());
        // Read with a new store, so the rows come from the file and not from the store that saved
        // them.
        const BandMapLoad back = loadBandMap(SettingsStore());
        QCOMPARE(back.rows, rows);
        QCOMPARE(back.ignored, QStringList());
        // One line for each row: nothing was split, doubled or left behind.
        QCOMPARE(bandMapLines().size(), rows.size());

        BandsPage again;
        again.showRows(back.rows);
        QStringList faults;
        // Reads the rows back out of the table's cells, so showing them must not lose digits
        // either.
        QCOMPARE(again.rows(&faults), rows);
        QCOMPARE(faults, QStringList());
    }

    void presetsAndEdits()
    {
        BandsPage page;
        click(page.findChild<QPushButton *>(QStringLiteral("BandMapPresetYaesu")));
        QCOMPARE(page.rows(nullptr), BandMap::yaesuBcd());
        QCOMPARE(page.table()->item(9, 3)->text(), QStringLiteral("1010")); // 6 m

        // The 6 m row is the last of ten. Moving it up puts it at index 8 and pushes the 10 m row
        // down to 9.
        page.table()->setCurrentCell(9, 0);
        click(page.findChild<QPushButton *>(QStringLiteral("BandMapUp")));
        QCOMPARE(page.table()->item(8, 0)->text(), QStringLiteral("6 m"));
        // No row is selected anew, so this also checks that the selection moved along with 6 m.
        // Once it is gone, 10 m slides back to index 8.
        click(page.findChild<QPushButton *>(QStringLiteral("BandMapDelete")));
        QCOMPARE(page.table()->rowCount(), 9);
        QCOMPARE(page.table()->item(8, 0)->text(), QStringLiteral("10 m"));
        click(page.findChild<QPushButton *>(QStringLiteral("BandMapAdd")));
        QCOMPARE(page.table()->rowCount(), 10);

        // This preset replaces the ten rows with none, so it must clear the table and not add to
        // it.
        click(page.findChild<QPushButton *>(QStringLiteral("BandMapPresetNumbers")));
        QCOMPARE(page.table()->rowCount(), 0);
    }
};

TARN_PANEL_TEST_MAIN(TestBandMap)
#include "tst_bandmap.moc"
