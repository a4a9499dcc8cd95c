// SPDX-License-Identifier: GPL-3.0-or-later
#include "MemoryRegistry.h"
#include "MessageBox.h"
#include "frmAbout.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The text that startSysInfo(), realLauncher() and systemRegistryHasNoTool() expect in the message
// box, exactly once, whenever no tool could be started.
const QString Unavailable = QStringLiteral("System Information Is Unavailable At This Time");
const QString PathKey = QStringLiteral("SOFTWARE\\Microsoft\\Shared Tools\\MSINFO");
const QString LocationKey = QStringLiteral("SOFTWARE\\Microsoft\\Shared Tools Location");

// Registry strings usually end in a zero byte that counts towards their length, so "ab" comes back
// as three bytes. The explicit one-byte array is needed because appending the literal "\0" would
// be read as an empty C string and add nothing.
QByteArray withTerminator(const QByteArray &text)
{
    return text + QByteArray(1, '\0');
}

} // namespace

// Checks the about dialog against a registry held in memory. init() swaps the message box and the
// program launcher for recorders, so each test sets up registry values, acts on the dialog and
// then compares m_messages and m_started with what it expects. Registry and message handler are
// process-wide settings, which is why cleanup() puts them back after every test.
class TestAbout : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls this before every test function and again before every data row, so no row
    // sees values, handles or messages left by another.
    void init()
    {
        m_messages.clear();
        MessageBox::setHandler([this](QWidget *, const QString &text) { m_messages.append(text); });
        m_registry = std::make_unique<MemoryRegistry>();
        Registry::setCurrent(m_registry.get());
        m_mainWindow = std::make_unique<QWidget>();
        // Leaves the main window hidden, the state closing() starts from. When that test later
        // finds the window visible, closing the dialog must have brought it back.
        m_mainWindow->show();
        m_mainWindow->hide();
        m_dialog = new frmAbout(m_mainWindow.get());
        m_started.clear();
        m_dialog->setLauncher([this](const QString &program) {
            m_started.append(program);
            return true;
        });
    }
    // The order matters: the dialog goes before its parent window, and the registry is uninstalled
    // before it is destroyed, so the global pointer never refers to a dead object. Deleting
    // m_dialog does no harm after closing(), because the QPointer is null by then. The message
    // handler captures this and is removed as well.
    void cleanup()
    {
        delete m_dialog;
        m_mainWindow.reset();
        Registry::setCurrent(nullptr);
        m_registry.reset();
        MessageBox::setHandler({});
    }

    void controls()
    {
        auto *ok = m_dialog->findChild<QPushButton *>(QStringLiteral("cmdOK"));
        auto *sysInfo = m_dialog->findChild<QPushButton *>(QStringLiteral("cmdSysInfo"));
        auto *disclaimer = m_dialog->findChild<QLabel *>(QStringLiteral("lblDisclaimer"));
        auto *description = m_dialog->findChild<QLabel *>(QStringLiteral("lblDescription"));
        auto *icon = m_dialog->findChild<QLabel *>(QStringLiteral("picIcon"));
        // QVERIFY returns from the test on failure, so a missing control ends the test here
        // instead of being dereferenced below.
        QVERIFY(ok && sysInfo && disclaimer && description && icon);
        QCOMPARE(ok->text(), QStringLiteral("OK"));
        QVERIFY(ok->isDefault());
        QCOMPARE(sysInfo->text(), QStringLiteral("&System Info..."));
        QVERIFY(disclaimer->text().startsWith(QStringLiteral("Warning: ...Use only with Ruvex Modules.  ")));
        QVERIFY(description->text().contains(QStringLiteral("Ruvex")));
        QCOMPARE(icon->pixmap().size(), QSize(32, 32));
        QVERIFY(m_dialog->findChild<QWidget *>(QStringLiteral("Line1(0)")));
        QVERIFY(m_dialog->findChild<QWidget *>(QStringLiteral("Line1(1)")));
        // Equal minimum and maximum sizes mean that the user cannot resize the dialog.
        QCOMPARE(m_dialog->minimumSize(), m_dialog->maximumSize());
    }

    void closing_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("OK clicked") << QStringLiteral("ok");
        QTest::newRow("Enter") << QStringLiteral("enter");
        QTest::newRow("Esc") << QStringLiteral("esc");
        QTest::newRow("close box") << QStringLiteral("close");
    }
    // Every way of closing must show the main window again, destroy the dialog and raise no
    // message.
    void closing()
    {
        QFETCH(QString, how);
        m_dialog->show();
        // Input is sent only once the window is really on screen.
        QVERIFY(QTest::qWaitForWindowExposed(m_dialog));
        QVERIFY(m_mainWindow->isHidden());

        if (how == QLatin1String("ok"))
            QTest::mouseClick(m_dialog->findChild<QPushButton *>(QStringLiteral("cmdOK")), Qt::LeftButton);
        else if (how == QLatin1String("enter"))
            QTest::keyClick(m_dialog, Qt::Key_Return);
        else if (how == QLatin1String("esc"))
            QTest::keyClick(m_dialog, Qt::Key_Escape);
        else
            QVERIFY(m_dialog->close());

        QVERIFY(m_mainWindow->isVisible());
        // The main window has to be back at once, but the dialog may be destroyed later from the
        // event loop, so this check keeps processing events until the QPointer turns null or the
        // wait times out.
        QTRY_VERIFY(m_dialog.isNull());
        QVERIFY(m_messages.isEmpty());
    }

    // entryText is what the caller's string holds before the call and keyVal what it must hold
    // afterwards. Starting from "stale" tells a string that was cleared or replaced from one that
    // was left alone.
    void getKeyValue_data()
    {
        QTest::addColumn<bool>("keyExists");
        QTest::addColumn<bool>("valueExists");
        QTest::addColumn<quint32>("type");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("entryText");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QString>("keyVal");

        const QByteArray path("C:\\Tools\\msinfo32.exe");
        const QString pathText = QString::fromLatin1(path);
        const QString stale = QStringLiteral("stale");
        const quint32 string = Registry::TypeString;
        const quint32 dword = Registry::TypeDword;

        QTest::newRow("string with terminator")
            << true << true << string << withTerminator(path) << stale << true << pathText;
        QTest::newRow("string without terminator")
            << true << true << string << path << stale << true << pathText;
        // The lengths are given because the data contains zero bytes. Of the four bytes a, b, 0, 0
        // only the last is dropped, which leaves three characters, the third being a zero.
        QTest::newRow("only one terminator dropped") << true << true << string << QByteArray("ab\0\0", 4)
                                                     << stale << true << QString::fromLatin1("ab\0", 3);
        // Byte E9 is é in Latin-1 but is not valid UTF-8 on its own, so this row fails if the
        // bytes are decoded as UTF-8.
        QTest::newRow("one character per byte") << true << true << string << QByteArray("caf\xe9") << stale
                                                << true << QStringLiteral("caf\u00e9");
        // This row and the next pin the limit from both sides. 1024 bytes must be read whole; with
        // 1025 MemoryRegistry answers MoreData, and the lookup must report failure and empty the
        // string.
        QTest::newRow("string of 1024 bytes fills the buffer")
            << true << true << string << QByteArray(1024, 'x') << stale << true
            << QString(1024, QLatin1Char('x'));
        QTest::newRow("string over 1024 bytes is not found")
            << true << true << string << QByteArray(1025, 'x') << stale << false << QString();
        // 261 is 0x105, stored low byte first as 05 01 00 00. The expected text has six hex digits
        // here, while the next row gives eight.
        QTest::newRow("number 261") << true << true << dword << QByteArray("\x05\x01\x00\x00", 4) << stale
                                    << true << QStringLiteral("&h000105");
        // Four different bytes show the order: stored as 0D 0C 0B 0A, they must be printed from
        // the last to the first.
        QTest::newRow("number with all four bytes")
            << true << true << dword << QByteArray("\x0d\x0c\x0b\x0a", 4) << stale << true
            << QStringLiteral("&h0A0B0C0D");
        // A type that is neither string nor number still counts as found, yet the caller's string
        // keeps its old text.
        QTest::newRow("other type keeps the entry text")
            << true << true << quint32(3) << QByteArray("\x01\x02", 2) << stale << true << stale;
        QTest::newRow("missing key") << false << false << string << path << stale << false << QString();
        QTest::newRow("missing value") << true << false << string << path << stale << false << QString();
    }
    void getKeyValue()
    {
        QFETCH(bool, keyExists);
        QFETCH(bool, valueExists);
        QFETCH(quint32, type);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, entryText);
        QFETCH(bool, result);
        QFETCH(QString, keyVal);

        // A missing value still needs an existing key, so that case stores a value under another
        // name, which creates the key. With both flags false nothing is stored and the key itself
        // is missing.
        if (valueExists)
            m_registry->setValue(Registry::LocalMachine, PathKey, QStringLiteral("PATH"), type, bytes);
        else if (keyExists)
            m_registry->setValue(Registry::LocalMachine, PathKey, QStringLiteral("Other"), type, bytes);

        QString value = entryText;
        QCOMPARE(m_dialog->GetKeyValue(Registry::LocalMachine, PathKey, QStringLiteral("PATH"), value),
                 result);
        QCOMPARE(value, keyVal);
        // Exactly one open, with exactly this access mask. MemoryRegistry notes the mask before it
        // looks for the key, so the check holds for the missing key too.
        QCOMPARE(m_registry->accessAsked(), QList<quint32>{0x2003Fu});
        QCOMPARE(m_registry->openHandles(), 0);
    }

    void getKeyValueFailures_data()
    {
        QTest::addColumn<bool>("denied");
        QTest::newRow("key denied with the access asked for") << true;
        QTest::newRow("value of zero bytes") << false;
    }
    // A denied key is an ordinary failure: false, and an emptied string. A value that exists but
    // has no bytes raises EmptyValueError instead.
    void getKeyValueFailures()
    {
        QFETCH(bool, denied);
        QString value = QStringLiteral("stale");
        if (denied) {
            m_registry->denyKey(Registry::LocalMachine, PathKey);
            QVERIFY(!m_dialog->GetKeyValue(Registry::LocalMachine, PathKey, QStringLiteral("PATH"), value));
            QCOMPARE(value, QString());
        } else {
            m_registry->setValue(Registry::LocalMachine, PathKey, QStringLiteral("PATH"),
                                 Registry::TypeString, QByteArray());
            QVERIFY_THROWS_EXCEPTION(
                frmAbout::EmptyValueError,
                m_dialog->GetKeyValue(Registry::LocalMachine, PathKey, QStringLiteral("PATH"), value));
        }
        // This also runs after the exception, so the key must be closed on that way out too.
        QCOMPARE(m_registry->openHandles(), 0);
    }

    // The temporary folder does not exist yet when the rows are built, so they write <tmp> and the
    // test puts the real path in its place.
    void startSysInfo_data()
    {
        QTest::addColumn<QByteArray>("path"); // null: no PATH value
        QTest::addColumn<QString>("folder");  // empty: no MSINFO value
        QTest::addColumn<bool>("fileInFolder");
        QTest::addColumn<QString>("started"); // empty: nothing started

        // A null array means that no PATH value is stored. QByteArray("") in the last row is empty
        // but not null, so there a PATH of zero bytes is stored.
        const QByteArray none;
        const QByteArray toolPath("/opt/sysinfo tool/bin/msinfo32; rm -rf x");
        QTest::newRow("PATH found: started unchanged, MSINFO not read")
            << withTerminator(toolPath) << QStringLiteral("<tmp>") << true << QString::fromLatin1(toolPath);
        QTest::newRow("only MSINFO, file present")
            << none << QStringLiteral("<tmp>") << true << QStringLiteral("<tmp>/MSINFO32.EXE");
        QTest::newRow("only MSINFO, file absent") << none << QStringLiteral("<tmp>") << false << QString();
        QTest::newRow("neither value") << none << QString() << false << QString();
        QTest::newRow("PATH of zero bytes") << QByteArray("") << QStringLiteral("<tmp>") << true << QString();
    }
    // PATH takes precedence; the folder in MSINFO is used only when PATH is missing, and then only
    // if it holds MSINFO32.EXE.
    void startSysInfo()
    {
        QFETCH(QByteArray, path);
        QFETCH(QString, folder);
        QFETCH(bool, fileInFolder);
        QFETCH(QString, started);

        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        folder.replace(QStringLiteral("<tmp>"), tmp.path());
        started.replace(QStringLiteral("<tmp>"), tmp.path());
        if (fileInFolder) {
            QFile file(tmp.filePath(QStringLiteral("MSINFO32.EXE")));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        if (!path.isNull())
            m_registry->setValue(Registry::LocalMachine, PathKey, QStringLiteral("PATH"),
                                 Registry::TypeString, path);
        if (!folder.isEmpty())
            m_registry->setValue(Registry::LocalMachine, LocationKey, QStringLiteral("MSINFO"),
                                 Registry::TypeString, withTerminator(folder.toLatin1()));

        m_dialog->StartSysInfo();

        // Either one program was started and no message shown, or nothing was started and the
        // message appeared once.
        QCOMPARE(m_started, started.isEmpty() ? QStringList() : QStringList{started});
        QCOMPARE(m_messages, started.isEmpty() ? QStringList{Unavailable} : QStringList());
        // A PATH that exists rules out the fallback even when it has zero bytes: MSINFO may not be
        // read at all.
        if (!path.isNull())
            QVERIFY(!m_registry->valuesRead().contains(QStringLiteral("MSINFO")));
        QCOMPARE(m_registry->openHandles(), 0);
    }

    // The real launcher: a program whose path holds blanks and shell
    // characters starts as itself, and one that cannot start gets the message.
    void realLauncher_data()
    {
        QTest::addColumn<bool>("executable");
        QTest::newRow("starts") << true;
        QTest::newRow("cannot start") << false;
    }
    void realLauncher()
    {
        QFETCH(bool, executable);
        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        const QString marker = tmp.filePath(QStringLiteral("ran"));
        // If this path went through a shell, it would be split at the semicolon and a file named
        // pwned would appear. The checks at the end look for that file in the temporary and the
        // current folder.
        const QString program = tmp.filePath(QStringLiteral("sys info; touch pwned"));
        QFile script(program);
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write(QStringLiteral("#!/bin/sh\ntouch '%1'\n").arg(marker).toUtf8());
        // The script must be closed before it is run: its text has to reach the disk, and Linux
        // refuses to execute a file that is still open for writing.
        script.close();
        if (executable)
            QVERIFY(script.setPermissions(script.permissions() | QFileDevice::ExeOwner));

        frmAbout dialog(nullptr); // the real launcher
        m_registry->setValue(Registry::LocalMachine, PathKey, QStringLiteral("PATH"), Registry::TypeString,
                             withTerminator(QFile::encodeName(program)));
        dialog.StartSysInfo();

        if (executable) {
            // The script runs in a process of its own, so its marker file may appear only after
            // StartSysInfo() has returned.
            QTRY_VERIFY(QFile::exists(marker));
            QVERIFY(m_messages.isEmpty());
        } else {
            QCOMPARE(m_messages, QStringList{Unavailable});
            QVERIFY(!QFile::exists(marker));
        }
        QVERIFY(!QFile::exists(tmp.filePath(QStringLiteral("pwned"))));
        QVERIFY(!QFile::exists(QDir::current().filePath(QStringLiteral("pwned"))));
    }

    // Linux has no registry: the button reports that the tool is unavailable.
    void systemRegistryHasNoTool()
    {
        Registry::setCurrent(nullptr);
        m_dialog->show();
        QTest::mouseClick(m_dialog->findChild<QPushButton *>(QStringLiteral("cmdSysInfo")), Qt::LeftButton);
        QCOMPARE(m_messages, QStringList{Unavailable});
        QVERIFY(m_started.isEmpty());
        // A failed lookup only reports; it must not close the dialog.
        QVERIFY(m_dialog->isVisible());
    }

private:
    std::unique_ptr<MemoryRegistry> m_registry;
    std::unique_ptr<QWidget> m_mainWindow;
    // The dialog can destroy itself when closed, so it is watched through a QPointer rather than
    // owned by a unique_ptr, which would delete it a second time.
    QPointer<frmAbout> m_dialog;
    QStringList m_started;
    QStringList m_messages;
};

QTEST_MAIN(TestAbout)
#include "tst_about.moc"
