// SPDX-License-Identifier: GPL-3.0-or-later
// relay-module-sim: the module's rules, and the program the README demo uses.
#include "RelayModule.h"
#include "RelaySimOutput.h"
#include "SerialPort.h"

#include <QTemporaryDir>
#include <QTest>

using namespace RelaySimOutput;

// Checks the relay rules twice: first on a RelayModule object in this process, then through the
// simulator program running as a child process. The process tests learn the pseudo-terminal's path
// from the program's first output, open it with SerialPort, write command bytes and compare the
// lines that come back. Output is read in step with the writes, because a skipped line would shift
// every later comparison. Each test has its own module or process, so no relay state carries over.
class TestRelaySim : public QObject
{
    Q_OBJECT

private slots:
    void moduleRules_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("states");
        QTest::addColumn<int>("ignored");
        QTest::newRow("relay 1 on") << QByteArray("\x01") << "1000 0000 0000 0000" << 0;
        // The length is given because a plain literal would end at the zero byte and drop the off
        // command.
        QTest::newRow("on, then off") << QByteArray("\x01\x00", 2) << "0000 0000 0000 0000" << 0;
        // Relay n is switched off by 2(n - 1) and on by one more: for relay 16 that is 30 and 31,
        // and 31 is 0x1F.
        QTest::newRow("relay 16 on") << QByteArray("\x1F") << "0000 0000 0000 0001" << 0;
        QTest::newRow("band code 20 m") << QByteArray("\x19\x1A\x1D\x1E") << "0000 0000 0000 1010" << 0;
        // Bytes above 0x1F switch nothing but are counted: three here, while 0x03 after them still
        // turns relay 2 on.
        QTest::newRow("other bytes are counted")
            << QByteArray("\x20\x41\xFF\x03") << "0100 0000 0000 0000" << 3;
    }

    void moduleRules()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, states);
        QFETCH(int, ignored);
        RelayModule module;
        for (char b : bytes)
            module.apply(quint8(b));
        QCOMPARE(module.statesText(), states);
        QCOMPARE(module.ignored(), ignored);
    }

    void repeatedCommandChangesNothing()
    {
        RelayModule module;
        QCOMPARE(module.apply(0x05), RelayModule::Result::Switched);
        QCOMPARE(module.apply(0x05), RelayModule::Result::Unchanged);
        QCOMPARE(module.apply(0x99), RelayModule::Result::Ignored);
        QVERIFY(module.relay(3));
    }

    // The program as a user runs it: it names its pseudo-terminal, the port
    // layer opens that like a serial device, each change is one JSON line.
    void programOnPseudoTerminal()
    {
        QTemporaryDir dir;
        const QString link = dir.filePath(QStringLiteral("relay-module"));
        QProcess sim;
        sim.start(QStringLiteral(RELAY_MODULE_SIM),
                  {QStringLiteral("--json"), QStringLiteral("--link"), link});
        QVERIFY(sim.waitForStarted());
        const QJsonObject hello = nextJson(sim, 5000);
        const QString device = hello.value(QStringLiteral("device")).toString();
        QVERIFY2(device.startsWith(QLatin1String("/dev/pts/")), qPrintable(device));
        QCOMPARE(hello.value(QStringLiteral("link")).toString(), link);

        SerialPort port;
        port.setDeviceResolver([link](int) { return link; }); // through the link, as the README does
        port.setSettings(QStringLiteral("19200,n,8,1"));
        QVERIFY2(port.open(), qPrintable(port.errorString()));

        // The zero byte yields no line, so the first line read below must already be the one for
        // byte 5.
        QVERIFY(port.write(QByteArray("\x00\x05", 2))); // relay 1 off changes nothing
        QJsonObject line = nextJson(sim, 5000);
        QCOMPARE(line.value(QStringLiteral("byte")).toInt(), 5);
        QCOMPARE(line.value(QStringLiteral("relay")).toInt(), 3);
        QCOMPARE(line.value(QStringLiteral("on")).toBool(), true);
        QCOMPARE(relaysOf(line), QStringLiteral("0010000000000000"));

        QVERIFY(port.write(QByteArray("\x19\x1A\x1D\x1E\x7F")));
        for (int i = 0; i < 2; ++i) // 0x1A and 0x1E switch off what is off: no line
            line = nextJson(sim, 5000);
        QCOMPARE(line.value(QStringLiteral("byte")).toInt(), 0x1D);
        QCOMPARE(relaysOf(line), QStringLiteral("0010000000001010"));
        // 0x7F is no relay command: its line carries the count of ignored bytes and no relay.
        line = nextJson(sim, 5000);
        QCOMPARE(line.value(QStringLiteral("ignored")).toInt(), 1);
        QVERIFY(!line.contains(QStringLiteral("relay")));

        // The panel may close and reopen its side; the simulator stays.
        port.close();
        QVERIFY(port.open());
        // 0x04 turns relay 3 off. Relays 13 and 15 are still on from before the close, which shows
        // that the module kept its state.
        QVERIFY(port.write(QByteArray("\x04")));
        QCOMPARE(relaysOf(nextJson(sim, 5000)), QStringLiteral("0000000000001010"));

        sim.terminate();
        QVERIFY(sim.waitForFinished(5000));
        QCOMPARE(sim.exitStatus(), QProcess::NormalExit);
        QVERIFY(!QFileInfo::exists(link));
    }

    void plainTextOutput()
    {
        QProcess sim;
        sim.start(QStringLiteral(RELAY_MODULE_SIM), {});
        QVERIFY(sim.waitForStarted());
        QVERIFY(sim.waitForReadyRead(5000));
        const QString device = QString::fromLocal8Bit(sim.readLine()).trimmed();
        SerialPort port;
        port.setDeviceResolver([device](int) { return device; });
        port.setSettings(QStringLiteral("9600,N,8,1"));
        QVERIFY(port.open());
        QVERIFY(port.write(QByteArray("\x17")));
        // The line may already be buffered, and waitForReadyRead() waits for new data only, so
        // canReadLine() is asked first.
        QVERIFY(sim.canReadLine() || sim.waitForReadyRead(5000));
        const QString line = QString::fromLocal8Bit(sim.readLine());
        QVERIFY2(line.contains(QLatin1String("relay 12 on")) &&
                     line.contains(QLatin1String("0000 0000 0001 0000")),
                 qPrintable(line));
        sim.terminate();
        QVERIFY(sim.waitForFinished(5000));
    }
};

QTEST_GUILESS_MAIN(TestRelaySim)
#include "tst_relaysim.moc"
