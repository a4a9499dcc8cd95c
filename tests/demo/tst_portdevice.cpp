// SPDX-License-Identifier: GPL-3.0-or-later
// panel-port-device, which ./run-panel asks whether the relay module is there: the device the
// panel would open at its next start, from the same settings file by the same rules, and the file
// left exactly as it was.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// Runs the PANEL_PORT_DEVICE program against a settings file in a temporary directory and checks
// its exit code, its output and what it left on disk. Qt Test calls device() once for each row
// that device_data() adds, and the columns are fetched by name, so names and types must agree in
// both. Each row has its own directory and process, so no row depends on another.
class TestPortDevice : public QObject
{
    Q_OBJECT

private slots:
    void device_data()
    {
        QTest::addColumn<QString>("ini"); // the settings file; none when null
        // Expected output without its line end; null where nothing may be printed.
        QTest::addColumn<QString>("device");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("no settings file: COM 1, as a first start makes it")
            << QString() << "/dev/ttyUSB0" << 0;
        QTest::newRow("COM 1 without a key") << "[StartUp]\nMeter-ComSettings=19200,n,8,1\n"
                                             << "/dev/ttyUSB0" << 0;
        QTest::newRow("an empty key is COM 1 too") << "[StartUp]\nMeter-ComPort=\n"
                                                   << "/dev/ttyUSB0" << 0;
        // Without a mapping, COM n is /dev/ttyUSB(n-1): 3 gives ttyUSB2.
        QTest::newRow("COM 3") << "[StartUp]\nMeter-ComPort=3\n"
                               << "/dev/ttyUSB2" << 0;
        QTest::newRow("COM 3 mapped")
            << "[Ports]\nCOM3=/dev/serial/by-id/usb-FTDI-if00\n[StartUp]\nMeter-ComPort=3\n"
            << "/dev/serial/by-id/usb-FTDI-if00" << 0;
        // A mapping counts for its own port alone, so COM 2 keeps its default here.
        QTest::newRow("another port mapped") << "[Ports]\nCOM1=/dev/ttyACM0\n[StartUp]\nMeter-ComPort=2\n"
                                             << "/dev/ttyUSB1" << 0;
        QTest::newRow("COM 1 mapped, no key") << "[Ports]\nCOM1=/tmp/tarn-relay-module\n"
                                              << "/tmp/tarn-relay-module" << 0;
        // Unlike an empty key, an unusable value must not fall back to COM 1.
        QTest::newRow("not a number") << "[StartUp]\nMeter-ComPort=one\n" << QString() << 1;
        QTest::newRow("port 0") << "[StartUp]\nMeter-ComPort=0\n" << QString() << 1;
        QTest::newRow("below 0") << "[StartUp]\nMeter-ComPort=-4\n" << QString() << 1;
    }

    void device()
    {
        QFETCH(QString, ini);
        QFETCH(QString, device);
        QFETCH(int, exitCode);
        QTemporaryDir config;
        QVERIFY(config.isValid());
        const QString file = config.filePath(QStringLiteral("Tarn-Relays/Tarn-Relays.ini"));
        if (!ini.isNull()) {
            QVERIFY(QDir().mkpath(QFileInfo(file).absolutePath()));
            // Closed at the end of this block, so the bytes are on disk before the helper starts.
            QFile out(file);
            QVERIFY(out.open(QIODevice::WriteOnly));
            QCOMPARE(out.write(ini.toUtf8()), qint64(ini.toUtf8().size()));
        }

        QProcess helper;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Points the helper at the temporary directory instead of the user's own settings.
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
        helper.setProcessEnvironment(env);
        helper.start(QStringLiteral(PANEL_PORT_DEVICE), {});
        // Also false when the program could not be started.
        QVERIFY(helper.waitForFinished(30000));
        // Checked first, as the exit code means nothing after a crash.
        QCOMPARE(helper.exitStatus(), QProcess::NormalExit);
        QCOMPARE(helper.exitCode(), exitCode);
        const QString printed = QString::fromUtf8(helper.readAllStandardOutput());
        QCOMPARE(printed, device.isEmpty() ? QString() : device + QLatin1Char('\n'));

        // Read and never written: not made when missing, the same bytes when there.
        if (ini.isNull()) {
            QVERIFY(!QFileInfo::exists(file));
            // Not even the Tarn-Relays directory may appear.
            QVERIFY(QDir(config.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
        } else {
            QFile in(file);
            QVERIFY(in.open(QIODevice::ReadOnly));
            QCOMPARE(QString::fromUtf8(in.readAll()), ini);
            // Catches a visible file left beside the settings.
            QCOMPARE(QDir(QFileInfo(file).absolutePath()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
                     QStringList{QStringLiteral("Tarn-Relays.ini")});
        }
    }
};

QTEST_GUILESS_MAIN(TestPortDevice)
#include "tst_portdevice.moc"
