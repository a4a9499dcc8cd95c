// SPDX-License-Identifier: GPL-3.0-or-later
// Built once against the program's own version numbers and once against a
// copy of the dialog made with 2, 10 and 3.
#include "frmAbout.h"

#include <QLabel>
#include <QPointer>
#include <QTest>

class TestAboutVersion : public QObject
{
    Q_OBJECT
private slots:
    void texts()
    {
        QWidget mainWindow;
        QPointer<frmAbout> dialog = new frmAbout(&mainWindow);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("About Tarn-Relays"));
        auto *title = dialog->findChild<QLabel *>(QStringLiteral("lblTitle"));
        auto *version = dialog->findChild<QLabel *>(QStringLiteral("lblVersion"));
        QVERIFY(title && version);
        QCOMPARE(title->text(), QStringLiteral("Tarn-Relays"));
        QCOMPARE(version->text(), QStringLiteral(EXPECTED_VERSION_TEXT));
    }
};

QTEST_MAIN(TestAboutVersion)
#include "tst_aboutversion.moc"
