// SPDX-License-Identifier: GPL-3.0-or-later
// Tarn_Relays as a program: it starts, sends the stored band's code, and a
// termination request closes it like its close box.
#include "PrivateBus.h"
#include "Pty.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

class TestProgram : public QObject
{
    Q_OBJECT

private slots:
    void signalClosesLikeTheCloseBox_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGINT") << SIGINT;
    }

    void signalClosesLikeTheCloseBox()
    {
        QFETCH(int, signal);
        Pty pty;
        QTemporaryDir config;
        QVERIFY(QDir(config.path()).mkpath(QStringLiteral("Tarn-Relays")));
        const QString ini = config.filePath(QStringLiteral("Tarn-Relays/Tarn-Relays.ini"));
        {
            QFile file(ini);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // Flags 9 and 10 disagree: the panel shows band 10's, and saves both alike.
            file.write(QStringLiteral("[Ports]\nCOM1=%1\n[StartUp]\nBandStatus3=True\nBandStatus9=True\n"
                                      "BandStatus10=False\n")
                           .arg(pty.slavePath())
                           .toUtf8());
        }
        // The panel binds to Rigbus as it starts: a bus of its own starts this build's.
        PrivateBus bus;
        QVERIFY2(bus.start(), qPrintable(bus.errorString()));
        QProcess panel;
        QProcessEnvironment env = bus.processEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        panel.setProcessEnvironment(env);
        panel.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        panel.start(QStringLiteral(TARN_RELAYS), {});
        QVERIFY(panel.waitForStarted());
        // Started up: the 40 m code is on the line.
        QCOMPARE(pty.readExactly(4, 10000), QByteArray("\x19\x1B\x1C\x1E"));

        ::kill(pid_t(panel.processId()), signal);
        QVERIFY(panel.waitForFinished(10000));
        QCOMPARE(panel.exitStatus(), QProcess::NormalExit);
        QCOMPARE(panel.exitCode(), 0);

        QFile file(ini);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString saved = QString::fromUtf8(file.readAll());
        QVERIFY2(saved.contains(QLatin1String("\nBandStatus3=True\n")), qPrintable(saved));
        QVERIFY2(saved.contains(QLatin1String("\nBandStatus9=False\n")), qPrintable(saved));
        QVERIFY2(saved.contains(QStringLiteral("\nCOM1=%1\n").arg(pty.slavePath())), qPrintable(saved));
    }
};

QTEST_GUILESS_MAIN(TestProgram)
#include "tst_program.moc"
