// SPDX-License-Identifier: GPL-3.0-or-later
// The serial port layer and the relay module's bytes, against real
// pseudo-terminals.
#include "Pty.h"
#include "RelayProtocol.h"
#include "SerialPort.h"

#include <QSignalSpy>
#include <QTest>

// Tests the relay byte encoding, the parsing of line settings and the life of a port from open to
// loss. Where bytes matter, a SerialPort opens the slave side of a pseudo-terminal and the test
// reads what arrives at the other end, so terminal processing that altered a byte would show. The
// data functions hold the expected bytes as literals, independent of the RelayProtocol functions
// they check. Ports and terminals are local to each test, and the port must be given its resolver
// and settings before it is opened.
class TestSerialPort : public QObject
{
    Q_OBJECT

private:
    // Lies outside the relay command range 0x00 to 0x1F, so it cannot be mistaken for a command
    // byte.
    inline static const QByteArray Marker = QByteArray("\x7f");

    // Returns void because QVERIFY2 leaves the function with a plain return when the check fails.
    static void openOn(SerialPort &port, const Pty &pty,
                       const QString &settings = QStringLiteral("19200,n,8,1"))
    {
        // The path is captured by value, so the resolver stays usable however long the port keeps
        // it. It ignores the port number: every number leads to this terminal.
        port.setDeviceResolver([path = pty.slavePath()](int) { return path; });
        port.setPortNumber(1);
        port.setSettings(settings);
        QVERIFY2(port.open(), qPrintable(port.errorString()));
    }

private slots:
    void relayCommandBytes_data()
    {
        QTest::addColumn<int>("relay");
        QTest::addColumn<bool>("on");
        QTest::addColumn<int>("byte");
        // The byte is 2 * (relay - 1), plus 1 for on: relay 12 on gives 2 * 11 + 1 = 23, which is
        // 0x17. The rows favour values that a terminal would otherwise treat specially, such as
        // line feed, Ctrl+C, XON and XOFF.
        QTest::newRow("relay 1 off is a zero byte") << 1 << false << 0x00;
        QTest::newRow("relay 1 on") << 1 << true << 0x01;
        QTest::newRow("relay 6 off is a line feed") << 6 << false << 0x0A;
        QTest::newRow("relay 2 on is Ctrl+C") << 2 << true << 0x03;
        QTest::newRow("relay 7 on is a carriage return") << 7 << true << 0x0D;
        QTest::newRow("relay 9 on is XON") << 9 << true << 0x11;
        QTest::newRow("relay 10 on is XOFF") << 10 << true << 0x13;
        QTest::newRow("relay 12 off") << 12 << false << 0x16;
        QTest::newRow("relay 12 on") << 12 << true << 0x17;
        QTest::newRow("relay 13 off") << 13 << false << 0x18;
        QTest::newRow("relay 13 on") << 13 << true << 0x19;
        QTest::newRow("relay 16 off") << 16 << false << 0x1E;
        QTest::newRow("relay 16 on") << 16 << true << 0x1F;
    }

    // Control characters must pass as data: no flow control, no line editing.
    void relayCommandBytes()
    {
        QFETCH(int, relay);
        QFETCH(bool, on);
        QFETCH(int, byte);
        Pty pty;
        SerialPort port;
        openOn(port, pty);
        // Built from a count and a character, so that the zero byte of relay 1 off is kept as one
        // byte of data.
        const QByteArray command(1, RelayProtocol::commandByte(relay, on));
        QCOMPARE(quint8(command.at(0)), quint8(byte));
        QVERIFY(port.write(command));
        // A marker behind it shows that nothing was added or changed.
        QVERIFY(port.write(Marker));
        QCOMPARE(pty.readExactly(2), command + Marker);
    }

    // The shown text is the band number in binary with the lowest bit first, one digit each for
    // relays 13 to 16. Band 5 is 1 + 4, so it shows 1010: relay 13 on (0x19), 14 off (0x1A), 15 on
    // (0x1D) and 16 off (0x1E).
    void bandCodes_data()
    {
        QTest::addColumn<int>("band");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<int>("indicator");
        QTest::newRow("1: 160 m") << 1 << QByteArray("\x19\x1A\x1C\x1E") << "1000" << 0;
        QTest::newRow("2: 80 m") << 2 << QByteArray("\x18\x1B\x1C\x1E") << "0100" << 1;
        QTest::newRow("3: 40 m") << 3 << QByteArray("\x19\x1B\x1C\x1E") << "1100" << 2;
        QTest::newRow("4: 30 m") << 4 << QByteArray("\x18\x1A\x1D\x1E") << "0010" << 3;
        QTest::newRow("5: 20 m") << 5 << QByteArray("\x19\x1A\x1D\x1E") << "1010" << 4;
        QTest::newRow("6: 17 m") << 6 << QByteArray("\x18\x1B\x1D\x1E") << "0110" << 5;
        QTest::newRow("7: 15 m") << 7 << QByteArray("\x19\x1B\x1D\x1E") << "1110" << 6;
        QTest::newRow("8: 12 m") << 8 << QByteArray("\x18\x1A\x1C\x1F") << "0001" << 7;
        QTest::newRow("9: 10 m") << 9 << QByteArray("\x19\x1A\x1C\x1F") << "1001" << 8;
        // Band 10 shares the code and the indicator of band 9, so its digits are not those of the
        // number 10.
        QTest::newRow("10: also 10 m") << 10 << QByteArray("\x19\x1A\x1C\x1F") << "1001" << 8;
    }

    void bandCodes()
    {
        QFETCH(int, band);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, shown);
        QFETCH(int, indicator);
        const int code = RelayProtocol::bandCode(band);
        QCOMPARE(RelayProtocol::bandCodeText(code), shown);
        QCOMPARE(RelayProtocol::indicatorForBand(band), indicator);
        Pty pty;
        SerialPort port;
        openOn(port, pty);
        // All four relays get a byte, the ones to be off as well; otherwise a relay left on by the
        // previous band would corrupt the new code.
        QVERIFY(port.write(RelayProtocol::bandCodeBytes(code)));
        QVERIFY(port.write(Marker));
        QCOMPARE(pty.readExactly(5), bytes + Marker);
    }

    void noBandOutsideOneToTen_data()
    {
        QTest::addColumn<int>("band");
        QTest::newRow("0") << 0;
        QTest::newRow("11") << 11;
        QTest::newRow("-1") << -1;
    }

    void noBandOutsideOneToTen()
    {
        QFETCH(int, band);
        // The answer for no band is -1 rather than 0, because 0 is the indicator of band 1.
        QCOMPARE(RelayProtocol::indicatorForBand(band), -1);
        QCOMPARE(RelayProtocol::bandCode(band), 0);
    }

    void settingsText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<int>("baud");
        QTest::addColumn<int>("parity");
        QTest::newRow("first-run form") << "19200,n,8,1" << true << 19200 << int(QSerialPort::NoParity);
        QTest::newRow("Setup's form") << "9600,N,8,1" << true << 9600 << int(QSerialPort::NoParity);
        QTest::newRow("even, either case") << "1200,E,7,2" << true << 1200 << int(QSerialPort::EvenParity);
        QTest::newRow("odd") << "4800,o,8,1" << true << 4800 << int(QSerialPort::OddParity);
        QTest::newRow("blanks around fields")
            << " 2400 , n , 8 , 1 " << true << 2400 << int(QSerialPort::NoParity);
        // From here on the texts are invalid. Their baud and parity are fillers that the test does
        // not fetch.
        QTest::newRow("no baud") << ",n,8,1" << false << 0 << 0;
        QTest::newRow("words") << "fast" << false << 0 << 0;
        QTest::newRow("unknown parity") << "9600,x,8,1" << false << 0 << 0;
        QTest::newRow("nine data bits") << "9600,n,9,1" << false << 0 << 0;
        QTest::newRow("three stop bits") << "9600,n,8,3" << false << 0 << 0;
        QTest::newRow("five fields") << "9600,n,8,1,1" << false << 0 << 0;
    }

    // The text reads back exactly as set, whatever it is; it is interpreted
    // (case of the parity letter ignored) only when the port opens.
    void settingsText()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        SerialPort port;
        port.setSettings(text);
        // Even an invalid text must read back unchanged, so setSettings() may neither reject nor
        // tidy it.
        QCOMPARE(port.settings(), text);
        const auto parsed = SerialPort::parseSettings(text);
        QCOMPARE(parsed.has_value(), valid);
        if (valid) {
            QFETCH(int, baud);
            QFETCH(int, parity);
            QCOMPARE(parsed->baudRate, baud);
            QCOMPARE(int(parsed->parity), parity);
        }
    }

    void openAppliesLineSpeed_data()
    {
        QTest::addColumn<QString>("settings");
        QTest::addColumn<int>("speed");
        QTest::newRow("1200") << "1200,N,8,1" << 1200;
        QTest::newRow("9600") << "9600,N,8,1" << 9600;
        QTest::newRow("19200 lower case") << "19200,n,8,1" << 19200;
    }

    void openAppliesLineSpeed()
    {
        QFETCH(QString, settings);
        QFETCH(int, speed);
        Pty pty;
        SerialPort port;
        openOn(port, pty, settings);
        // The speed is asked of the terminal and not of the port, so it shows what open() applied
        // and not just what was stored.
        QCOMPARE(pty.baudRate(), speed);
    }

    void deviceForPortNumber_data()
    {
        QTest::addColumn<int>("number");
        QTest::addColumn<QString>("mapped");
        QTest::addColumn<QString>("device");
        // With no mapping, COM n becomes ttyUSB(n - 1): COM1 is ttyUSB0 and COM10 is ttyUSB9.
        QTest::newRow("COM1 by default") << 1 << ""
                                         << "/dev/ttyUSB0";
        QTest::newRow("COM10 by default") << 10 << ""
                                          << "/dev/ttyUSB9";
        QTest::newRow("mapped") << 3 << "/dev/serial/by-id/usb-FTDI_x"
                                << "/dev/serial/by-id/usb-FTDI_x";
        // The default rule would give index -1 here, so the expected device is an empty string.
        QTest::newRow("COM0 is nothing") << 0 << ""
                                         << "";
    }

    void deviceForPortNumber()
    {
        QFETCH(int, number);
        QFETCH(QString, mapped);
        QFETCH(QString, device);
        SerialPort port;
        // An empty answer from the resolver means that the number is not mapped, and deviceFor()
        // then falls back to the default name.
        port.setDeviceResolver([number, mapped](int n) { return n == number ? mapped : QString(); });
        QCOMPARE(port.deviceFor(number), device);
    }

    void failuresSayWhy()
    {
        SerialPort port;
        port.setDeviceResolver([](int) { return QStringLiteral("/dev/tarn-no-such-device"); });
        port.setSettings(QStringLiteral("19200,n,8,1"));
        QVERIFY(!port.open());
        QVERIFY(port.errorString().contains(QLatin1String("/dev/tarn-no-such-device")));
        QVERIFY(!port.isOpen());

        QVERIFY(!port.write(QByteArray(1, '\x01')));
        // No port number was set, so this also pins the default of 1. The message of the failed
        // open must have been replaced by this one.
        QCOMPARE(port.errorString(), QStringLiteral("COM 1 is not open"));

        Pty pty;
        // The device now exists, which leaves the unknown parity letter q as the reason for the
        // next failure.
        port.setDeviceResolver([&pty](int) { return pty.slavePath(); });
        port.setSettings(QStringLiteral("19200,q,8,1"));
        QVERIFY(!port.open());
        QVERIFY(port.errorString().contains(QLatin1String("19200,q,8,1")));
    }

    // A device another program holds is not available.
    void openIsExclusive()
    {
        Pty pty;
        SerialPort first, second;
        openOn(first, pty);
        second.setDeviceResolver([&pty](int) { return pty.slavePath(); });
        second.setSettings(QStringLiteral("19200,n,8,1"));
        QVERIFY(!second.open());
        QVERIFY(!second.errorString().isEmpty());

        // Closing the first port must release its hold; the second then opens with the resolver
        // and settings it already has.
        first.close();
        QVERIFY2(second.open(), qPrintable(second.errorString()));
    }

    // Unplugging: the port closes itself and says so once; writes then fail.
    void unpluggedDevice()
    {
        Pty pty;
        SerialPort port;
        openOn(port, pty);
        // The spy is attached before the hang-up, so the signal cannot slip past it.
        QSignalSpy lost(&port, &SerialPort::lost);
        // Closing the master side hangs up the slave, which stands in for pulling out a USB
        // adapter.
        pty.closeMaster();
        QVERIFY(lost.wait(3000));
        QVERIFY(!port.isOpen());
        QVERIFY(!port.write(QByteArray(1, '\x01')));
        // Extra passes of the event loop give a second signal the chance to appear before the
        // count is checked.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        QCOMPARE(lost.count(), 1);
    }
};

// The lost signal needs an event loop but no windows, so a QCoreApplication is enough.
QTEST_GUILESS_MAIN(TestSerialPort)
#include "tst_serialport.moc"
