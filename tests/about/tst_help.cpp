// SPDX-License-Identifier: GPL-3.0-or-later
#include "HelpViewer.h"
#include "MessageBox.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>

namespace {

// Gives the one visible help window, or null if there is none or more than one. A second window
// therefore fails the tests just as a missing one does.
QWidget *helpWindow()
{
    const auto windows = QApplication::topLevelWidgets();
    QWidget *found = nullptr;
    for (QWidget *w : windows) {
        if (w->objectName() == QLatin1String("helpViewer") && w->isVisible()) {
            if (found)
                return nullptr; // more than one: not what we want
            found = w;
        }
    }
    return found;
}

// Every anchor name, and every link to an anchor, of the shown document.
void collectAnchors(const QTextDocument *doc, QSet<QString> *names, QSet<QString> *targets)
{
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            for (const QString &name : format.anchorNames())
                names->insert(name);
            const QString href = format.anchorHref();
            // Only links within the document count. The leading # is cut off, so "#contents" is
            // stored as "contents" and can be compared directly with the anchor names.
            if (href.startsWith(QLatin1Char('#')))
                targets->insert(href.mid(1));
        }
    }
}

} // namespace

// Tests which document the help viewer shows and where it looks for it. The window tests run in
// this process and read the viewer's widgets, with messages collected in m_messages; the search
// for the file runs in a separate probe program, because its result depends on where the
// executable lies.
class TestHelp : public QObject
{
    Q_OBJECT
private slots:
    void init()
    {
        m_messages.clear();
        MessageBox::setHandler([this](QWidget *, const QString &text) { m_messages.append(text); });
    }
    void cleanup()
    {
        // Removes any help window left open, so that helpWindow() finds only what the next test
        // opens. Windows that a test keeps on its stack are already gone when this runs; deleting
        // one of those here would be an error.
        qDeleteAll(QApplication::topLevelWidgets());
        MessageBox::setHandler({});
    }

    void showsContentsOfTheHelpDocument()
    {
        QWidget mainWindow;
        HelpViewer::showContents(&mainWindow, QStringLiteral(TARN_HELP_SOURCE));
        QVERIFY(m_messages.isEmpty());
        QWidget *window = helpWindow();
        QVERIFY(window);
        auto *browser = window->findChild<QTextBrowser *>(QStringLiteral("helpBrowser"));
        QVERIFY(browser);
        QCOMPARE(browser->source().fragment(), QStringLiteral("contents"));
        QCOMPARE(browser->documentTitle(), QStringLiteral("Tarn-Relays Help"));

        QSet<QString> names, targets;
        collectAnchors(browser->document(), &names, &targets);
        QVERIFY(names.contains(QStringLiteral("contents")));
        // Besides checking the list, this guarantees that the set is not empty, which the use of
        // cbegin() further down relies on.
        QVERIFY2(targets.size() >= 5, "the contents list links to the topics");
        for (const QString &target : std::as_const(targets))
            QVERIFY2(names.contains(target), qPrintable(QStringLiteral("dangling link #") + target));

        // Moving away and asking again returns to the contents in the same window.
        browser->scrollToAnchor(*targets.cbegin());
        // Scrolling alone does not change source(). Setting the source moves its fragment to a
        // topic, so that finding "contents" there again shows the second call went back.
        browser->setSource(QUrl(QStringLiteral("#") + *targets.cbegin()));
        HelpViewer::showContents(&mainWindow, QStringLiteral(TARN_HELP_SOURCE));
        // The same pointer means that the open window was reused; a second visible one would have
        // made helpWindow() return null.
        QCOMPARE(helpWindow(), window);
        QCOMPARE(browser->source().fragment(), QStringLiteral("contents"));
    }

    // Not even the folder exists here. The user must get exactly one message holding the full
    // path, and no empty window may stay open.
    void missingDocumentIsNamed()
    {
        QTemporaryDir tmp;
        const QString missing = tmp.filePath(QStringLiteral("share/tarn-relays/Tarn_Relays.html"));
        HelpViewer::showContents(nullptr, missing);
        QCOMPARE(m_messages.size(), 1);
        QVERIFY2(m_messages.first().contains(missing), qPrintable(m_messages.first()));
        QVERIFY(!helpWindow());
    }

    // panelHelpFile() looks relative to the program, so a probe program is
    // placed the way the build tree and an install place the panel.
    void findsTheDocumentFromTheProgramsPlace_data()
    {
        // All paths are relative to a temporary root. documents lists the places that get a copy
        // of the help file, and expected is the path the probe must print.
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("documents");
        QTest::addColumn<QString>("expected");
        const QString installed = QStringLiteral("share/tarn-relays/Tarn_Relays.html");
        QTest::newRow("installed") << QStringLiteral("bin/probe") << QStringList{installed} << installed;
        QTest::newRow("beside the program, as in the build tree")
            << QStringLiteral("relaypanel/probe")
            << QStringList{QStringLiteral("relaypanel/Tarn_Relays.html")}
            << QStringLiteral("relaypanel/Tarn_Relays.html");
        QTest::newRow("beside wins over installed")
            << QStringLiteral("bin/probe") << QStringList{installed, QStringLiteral("bin/Tarn_Relays.html")}
            << QStringLiteral("bin/Tarn_Relays.html");
        // With no document anywhere the installed place is still returned, so a message about the
        // missing file can name where it belongs.
        QTest::newRow("missing: names the installed place")
            << QStringLiteral("bin/probe") << QStringList() << installed;
    }
    void findsTheDocumentFromTheProgramsPlace()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, documents);
        QFETCH(QString, expected);
        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        const QDir root(tmp.path());
        // QFile::copy() does not create folders, so the parent is made first: "bin/probe" needs
        // "bin". mkpath() also succeeds if the folder is already there, as it is for
        // "bin/Tarn_Relays.html".
        QVERIFY(root.mkpath(QFileInfo(program).path()));
        // The copy takes over the permissions of the original, which keeps the probe executable.
        QVERIFY(QFile::copy(QStringLiteral(TARN_HELP_PROBE), root.filePath(program)));
        for (const QString &doc : documents) {
            QVERIFY(root.mkpath(QFileInfo(doc).path()));
            QVERIFY(QFile::copy(QStringLiteral(TARN_HELP_SOURCE), root.filePath(doc)));
        }

        QProcess probe;
        probe.start(root.filePath(program), {});
        QVERIFY(probe.waitForFinished(30000));
        QCOMPARE(probe.exitCode(), 0);
        // The probe prints in the local 8-bit encoding and ends with a line break, hence the
        // decoding and trimming before the comparison.
        QCOMPARE(QString::fromLocal8Bit(probe.readAllStandardOutput()).trimmed(),
                 QFileInfo(root.filePath(expected)).absoluteFilePath());
    }

private:
    QStringList m_messages;
};

QTEST_MAIN(TestHelp)
#include "tst_help.moc"
