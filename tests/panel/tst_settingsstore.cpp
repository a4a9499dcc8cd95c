// SPDX-License-Identifier: GPL-3.0-or-later
// The settings file and the text forms of its values.
#include "PanelTest.h"
#include "SettingsKeys.h"
#include "SettingsValues.h"

#include <QElapsedTimer>
#include <QSettings>
#include <sys/stat.h>

using namespace PanelTest;

// Exercises the settings file through SettingsStore and the conversions in SettingsValues. The
// file tests prepare an ini file, write through a store and commit, then read back with a fresh
// store or straight from the file. They cover odd label texts, files written by hand or by
// QSettings, key order, and saves that fail or meet a leftover lock. The file path is shared by
// the tests, so the file is removed before each one. The conversion tests need no file and compare
// text with values in both directions.
class TestSettingsStore : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before every test function and again before every data row, so no row
    // sees the file of the one before.
    void init() { removeIni(); }

    void fileLocation()
    {
        QCOMPARE(iniPath(),
                 QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME")) + "/Tarn-Relays/Tarn-Relays.ini");
    }

    void textRoundTrip_data()
    {
        QTest::addColumn<QString>("text");
        // The rows hold characters with a meaning in ini files: a comma separates list items, a
        // semicolon starts a comment, blanks at the ends are trimmed, and a leading @ marks
        // encoded values in QSettings.
        QTest::newRow("line settings") << "19200,n,8,1";
        QTest::newRow("empty") << "";
        QTest::newRow("blanks around") << "  Ant 2  ";
        QTest::newRow("leading quote") << "\"quoted\" label";
        QTest::newRow("quote inside") << "6\" dish";
        QTest::newRow("backslash") << "C:\\relay";
        QTest::newRow("line break and tab") << "two\nlines\tand tab";
        QTest::newRow("semicolon and hash") << "; not # a comment";
        QTest::newRow("equals sign") << "a=b";
        QTest::newRow("brackets") << "[StartUp]";
        QTest::newRow("non-ASCII") << "Ö-Mast ½λ";
        QTest::newRow("at sign") << "@Variant(x)";
    }

    // Whatever a label holds comes back exactly, through the file.
    void textRoundTrip()
    {
        QFETCH(QString, text);
        {
            // The block destroys the writing store before another one reads, so the text cannot
            // come from the object that was given it.
            SettingsStore store;
            store.write(QStringLiteral("Relay1"), text);
            QVERIFY(store.commit());
        }
        QCOMPARE(SettingsStore().read(QStringLiteral("Relay1")), text);
    }

    void handWrittenFile_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("value");
        QTest::newRow("unquoted list") << "Meter-ComSettings=19200,n,8,1"
                                       << "19200,n,8,1";
        QTest::newRow("blanks around =") << "Meter-ComSettings = 9600,N,8,1 "
                                         << "9600,N,8,1";
        QTest::newRow("quoted, as QSettings writes it") << "Meter-ComSettings=\"19200,n,8,1\""
                                                        << "19200,n,8,1";
        // In the file this reads a\"b\\c\x41 between quotes; the escapes stand for a quote, a
        // backslash and the letter A.
        QTest::newRow("escapes in quotes") << "Meter-ComSettings=\"a\\\"b\\\\c\\x41\""
                                           << "a\"b\\cA";
        // The test adds the line feed itself, so the carriage return here completes a CRLF ending
        // that must not become part of the value.
        QTest::newRow("CRLF line ends") << "Meter-ComSettings=1200,N,8,1\r"
                                        << "1200,N,8,1";
        QTest::newRow("empty") << "Meter-ComSettings="
                               << "";
    }

    void handWrittenFile()
    {
        QFETCH(QString, line);
        QFETCH(QString, value);
        // The line under test sits between a comment and another key; reading that key too shows
        // that an odd line does not swallow its neighbour.
        writeIni(QStringLiteral("; written by hand\n[StartUp]\n%1\nMeter-ComPort=2\n").arg(line));
        SettingsStore store;
        QCOMPARE(store.read(QStringLiteral("Meter-ComSettings")), value);
        QCOMPARE(store.read(QStringLiteral("Meter-ComPort")), QStringLiteral("2"));
        QVERIFY(store.read(QStringLiteral("Relay1")).isEmpty());
    }

    // A file written by QSettings' own INI format reads back the same.
    void fileFromQSettingsIni()
    {
        {
            // QSettings writes its pending values when it is destroyed, so the block must end
            // before the store reads the file.
            QSettings other(iniPath(), QSettings::IniFormat);
            other.setValue(QStringLiteral("StartUp/Meter-ComSettings"), QStringLiteral("19200,n,8,1"));
            other.setValue(QStringLiteral("StartUp/Relay2"), QStringLiteral("Beam, 40m"));
            other.setValue(QStringLiteral("StartUp/Meter-ComPort"), QStringLiteral("4"));
        }
        SettingsStore store;
        QCOMPARE(store.read(QStringLiteral("Meter-ComSettings")), QStringLiteral("19200,n,8,1"));
        QCOMPARE(store.read(QStringLiteral("Relay2")), QStringLiteral("Beam, 40m"));
        QCOMPARE(store.read(QStringLiteral("Meter-ComPort")), QStringLiteral("4"));
    }

    // The file lists the keys in the panel's order and keeps other sections.
    void fileLayout()
    {
        writeIni(QStringLiteral("[Ports]\nCOM1=/dev/ttyACM0\n"));
        {
            SettingsStore store;
            const QStringList keys = SettingsKeys::all();
            // The keys are written in reverse, so the expected order in the file cannot come from
            // the order of the writes.
            for (auto it = keys.crbegin(); it != keys.crend(); ++it)
                store.write(*it, QStringLiteral("v"));
            QVERIFY(store.commit());
        }
        const QStringList lines = readIni().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        const qsizetype start = lines.indexOf(QStringLiteral("[StartUp]"));
        QVERIFY(start >= 0);
        QStringList written;
        // Collects the key names from the section header up to the next header or the end of the
        // file, whichever comes first.
        for (qsizetype i = start + 1; i < lines.size() && !lines.at(i).startsWith(QLatin1Char('[')); ++i)
            written << lines.at(i).section(QLatin1Char('='), 0, 0);
        QCOMPARE(written, SettingsKeys::all());
        // Both sides of the comparison above come from the same key list, so a key dropped from
        // that list would go unnoticed without this fixed count.
        QCOMPARE(written.size(), 38);
        QVERIFY(lines.contains(QStringLiteral("COM1=/dev/ttyACM0")));
        QCOMPARE(SettingsStore().portDevice(1), QStringLiteral("/dev/ttyACM0"));
        QVERIFY(SettingsStore().portDevice(2).isEmpty());
    }

    // A save replaces the file in one step: a new file takes the old one's
    // name, so a reader sees either all old or all new values.
    void commitIsOneReplacement()
    {
        writeIni(QStringLiteral("[StartUp]\nRelay1=old\n"));
        struct stat before = {}, after = {};
        QCOMPARE(::stat(QFile::encodeName(iniPath()).constData(), &before), 0);
        {
            SettingsStore store;
            store.write(QStringLiteral("Relay1"), QStringLiteral("new"));
            store.write(QStringLiteral("Relay2"), QStringLiteral("new too"));
            QVERIFY(store.commit());
        }
        QCOMPARE(::stat(QFile::encodeName(iniPath()).constData(), &after), 0);
        // A file rewritten in place keeps its inode number. The replacement is created while the
        // old file still exists, so its number must differ.
        QVERIFY(before.st_ino != after.st_ino);
        // Nothing else may remain in the directory, neither a temporary file nor a lock.
        QCOMPARE(QDir(QFileInfo(iniPath()).absolutePath()).entryList(QDir::Files),
                 QStringList{"Tarn-Relays.ini"});
        QCOMPARE(startUpLines().value("Relay2"), QStringLiteral("new too"));
    }

    void failedWriteIsReported()
    {
        writeIni(QStringLiteral("[StartUp]\nRelay1=kept\n"));
        // Declared before the store and so destroyed after it: the limit still holds while the
        // store is being destroyed.
        const FileSizeLimit full; // a full disk, even for root
        SettingsStore store;
        store.write(QStringLiteral("Relay1"), QStringLiteral("lost"));
        QString error;
        QVERIFY(!store.commit(&error));
        QVERIFY2(error.contains(iniPath()), qPrintable(error));
        QCOMPARE(startUpLines().value("Relay1"), QStringLiteral("kept"));
    }

    // A disk that takes the first bytes of a save and refuses the rest
    // leaves the old file as it was, not a cut-off one.
    void writeCutShortKeepsTheOldFile()
    {
        // The old text is 157 bytes and fits under the limit of 256 set below. The new labels need
        // more than 400 bytes, so the save has to fail partway through and not at its first byte.
        QString old = QStringLiteral("[StartUp]\n");
        for (int k = 1; k <= 12; ++k)
            old += QStringLiteral("Relay%1=kept\n").arg(k);
        writeIni(old);
        QFile file(iniPath());
        // Exceeding the limit raises SIGXFSZ, which ends the process by default; when it is
        // ignored, the write fails with an error instead.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit saved{};
        ::getrlimit(RLIMIT_FSIZE, &saved);
        // Only the soft limit is lowered. The hard limit stays, because a process without
        // privileges could not raise it again to restore the old value.
        rlimit small = saved;
        small.rlim_cur = 256;
        ::setrlimit(RLIMIT_FSIZE, &small);
        // Results are kept in variables and checked after the limit is restored. A failing QVERIFY
        // returns at once and would leave the limit in force for the tests that follow.
        bool committed = true;
        {
            SettingsStore store;
            for (int k = 1; k <= 12; ++k)
                store.write(QStringLiteral("Relay%1").arg(k), QStringLiteral("a longer label than before"));
            committed = store.commit();
        }
        // Read before the limit goes: the values still pending would be written by the next store.
        const QByteArray after = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        ::setrlimit(RLIMIT_FSIZE, &saved);
        QVERIFY(!committed);
        QCOMPARE(QString::fromUtf8(after), old);
    }

    // A lock file left empty by a panel killed while it created it holds up
    // no save: a save takes milliseconds, so the lock is soon known abandoned,
    // also when the panel is restarted and saves at once.
    void abandonedLockHoldsNothingUp_data()
    {
        QTest::addColumn<int>("ageSeconds");
        QTest::newRow("left long ago") << 5;
        QTest::newRow("left just now") << 0;
    }
    void abandonedLockHoldsNothingUp()
    {
        QFETCH(int, ageSeconds);
        writeIni(QStringLiteral("[StartUp]\nRelay1=old\n"));
        const QString lock = iniPath() + QStringLiteral(".lock");
        {
            // A lock file normally records the process that holds it. This one is empty, so there
            // is no process to look up and its age has to decide.
            QFile empty(lock);
            QVERIFY(empty.open(QIODevice::WriteOnly));
            // Sets the age by moving the modification time back; setFileTime() needs the file to
            // be open.
            QVERIFY(empty.setFileTime(QDateTime::currentDateTime().addSecs(-ageSeconds),
                                      QFileDevice::FileModificationTime));
        }
        // Started before the store is constructed, so a wait in the constructor, in write() or in
        // commit() counts alike.
        QElapsedTimer clock;
        clock.start();
        SettingsStore store;
        store.write(QStringLiteral("Relay1"), QStringLiteral("new"));
        QVERIFY(store.commit());
        // QSettings alone would wait 30 s for it.
        QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(startUpLines().value("Relay1"), QStringLiteral("new"));
        QVERIFY(!QFile::exists(lock));
    }

    void wholeNumbers_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("value");
        QTest::newRow("1") << "1" << true << 1;
        QTest::newRow("10") << "10" << true << 10;
        QTest::newRow("negative") << "-3" << true << -3;
        QTest::newRow("blanks") << " 7 " << true << 7;
        // The range ends at the largest signed 16-bit number; one more is refused, not wrapped or
        // clamped.
        QTest::newRow("largest") << "32767" << true << 32767;
        QTest::newRow("too large") << "32768" << false << 0;
        QTest::newRow("letters") << "abc" << false << 0;
        QTest::newRow("fraction") << "1.5" << false << 0;
        QTest::newRow("empty") << "" << false << 0;
    }

    void wholeNumbers()
    {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(int, value);
        const auto read = SettingsValues::toWholeNumber(text);
        QCOMPARE(read.has_value(), ok);
        if (ok) {
            QCOMPARE(int(*read), value);
            // Writing the number back gives the text without its blanks: " 7 " becomes 7 and then
            // "7".
            QCOMPARE(SettingsValues::fromWholeNumber(*read), text.trimmed());
        }
    }

    void flags_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("value"); // -1: does not convert
        QTest::newRow("True") << "True" << 1;
        QTest::newRow("False") << "False" << 0;
        QTest::newRow("any case") << "tRUE" << 1;
        QTest::newRow("Yes") << "Yes" << -1;
        QTest::newRow("1") << "1" << -1;
        QTest::newRow("empty") << "" << -1;
    }

    void flags()
    {
        QFETCH(QString, text);
        QFETCH(int, value);
        const auto read = SettingsValues::toFlag(text);
        // A value of -1 means that no flag may be read, so Yes and 1 must yield nothing and not
        // count as true or false.
        QCOMPARE(read.has_value(), value >= 0);
        if (read)
            QCOMPARE(int(*read), value);
        QCOMPARE(SettingsValues::fromFlag(true), QStringLiteral("True"));
        QCOMPARE(SettingsValues::fromFlag(false), QStringLiteral("False"));
    }

    void coordinates_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<double>("twips");
        QTest::addColumn<QString>("text");
        QTest::newRow("whole") << "C" << 1260.0 << "1260";
        QTest::newRow("negative") << "C" << -60.0 << "-60";
        // Negative zero must lose its sign, or the file would hold "-0".
        QTest::newRow("zero") << "C" << -0.0 << "0";
        QTest::newRow("fraction") << "C" << 1234.5 << "1234.5";
        // Seven significant digits are kept: four before the point leave three after it, so
        // 1234.56789 is rounded to 1234.568.
        QTest::newRow("seven digits") << "C" << 1234.56789 << "1234.568";
        QTest::newRow("fraction, German format") << "de_DE" << 1234.5 << "1234,5";
        // A German number of this size is often grouped as 12.345; the stored form has no group
        // separator.
        QTest::newRow("whole, German format") << "de_DE" << 12345.0 << "12345";
    }

    void coordinates()
    {
        QFETCH(QString, locale);
        QFETCH(double, twips);
        QFETCH(QString, text);
        const QLocale l(locale);
        QCOMPARE(SettingsValues::fromCoordinate(twips, l), text);
        const auto read = SettingsValues::toCoordinate(text, l);
        QVERIFY(read);
        // The round trip compares texts and not numbers, because rounding to seven digits has
        // already changed some values.
        QCOMPARE(SettingsValues::fromCoordinate(*read, l), text);
    }

    void coordinatesThatDoNotConvert_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("letter") << "x";
        QTest::newRow("empty") << "";
        QTest::newRow("two numbers") << "12 34";
        QTest::newRow("infinity") << "inf";
    }

    void coordinatesThatDoNotConvert()
    {
        QFETCH(QString, text);
        QVERIFY(!SettingsValues::toCoordinate(text, QLocale::c()));
    }

    // Moved to a machine with another number format, a file still reads.
    void coordinateWrittenUnderAnotherFormat()
    {
        // In the German format the point separates groups and the comma marks decimals, so a plain
        // reading could refuse this text or take it for 12345.
        const auto read =
            SettingsValues::toCoordinate(QStringLiteral("1234.5"), QLocale(QStringLiteral("de_DE")));
        QVERIFY(read);
        QCOMPARE(*read, 1234.5f);
    }
};

TARN_PANEL_TEST_MAIN(TestSettingsStore)
#include "tst_settingsstore.moc"
