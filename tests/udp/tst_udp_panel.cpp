// SPDX-License-Identifier: GPL-3.0-or-later
// The panel follows a logger that drives the rig on another machine: the logger's RadioInfo comes
// in through rigbus-udp, Tarn_Relays follows Rigbus, and the module on a real pseudo-terminal gets
// the band's code.
#include "PanelProcess.h"
#include "Program.h"
#include "Pty.h"
#include "RelayCodes.h"
#include "RigbusMachine.h"

#include <QDBusConnection>
#include <QRegularExpression>
#include <QTest>
#include <QUdpSocket>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int kWait = 20000;
const QString kUdp = QStringLiteral(TARN_BUILD_DIR "/rigbus-udp/rigbus-udp");

QByteArray radioInfo(qint64 tensOfHz, bool transmitting)
{
    return u"<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<RadioInfo><app>Logger</app><RadioNr>1</RadioNr>"
           u"<Freq>%1</Freq><TXFreq>%1</TXFreq><Mode>CW</Mode><IsTransmitting>%2</IsTransmitting>"
           u"<IsSplit>False</IsSplit><IsConnected>True</IsConnected></RadioInfo>"_s.arg(tensOfHz)
               .arg(transmitting ? u"True"_s : u"False"_s)
               .toUtf8();
}

} // namespace

class TestUdpPanel : public QObject
{
    Q_OBJECT

private slots:
    void panelFollowsTheLogger()
    {
        RigbusMachine pc(u"pc"_s);
        QVERIFY(pc.start());
        Pty pty;
        QVERIFY(pty.isValid());
        PanelProcess panel(QStringLiteral(TARN_RELAYS));
        QVERIFY(panel.start(pc.environment(), pty.slavePath()));
        const QDBusConnection bus =
            QDBusConnection::connectToBus(pc.environment().value(u"DBUS_SESSION_BUS_ADDRESS"_s), u"panel"_s);
        QVERIFY(PanelProcess::waitReady(bus));

        Program udp(u"rigbus-udp"_s);
        QVERIFY(udp.start(kUdp, {u"--no-send"_s, u"--listen"_s, u"127.0.0.1:0"_s}, pc.environment()));
        const QRegularExpression listening(u"listening on 127\\.0\\.0\\.1:(\\d+) "_s);
        QTRY_VERIFY_WITH_TIMEOUT(listening.match(udp.log()).hasMatch(), kWait);
        const quint16 port = quint16(listening.match(udp.log()).captured(1).toUInt());

        QUdpSocket logger;
        QByteArray line;
        const auto sendsCode = [&](qint64 tensOfHz, bool transmitting, int band) {
            // Sent again as loggers do until the code is on the line: the first may come before
            // the panel follows the record.
            return QTest::qWaitFor(
                [&] {
                    logger.writeDatagram(radioInfo(tensOfHz, transmitting), QHostAddress::LocalHost, port);
                    line += pty.readAvailable();
                    return line.endsWith(RelayCodes::codeBytes(band));
                },
                kWait);
        };
        QVERIFY2(sendsCode(1402500, false, 5), qPrintable(QString::fromLatin1(line.toHex(' '))));
        QCOMPARE(pc.value(u"Band"_s).toInt(), 5);
        line.clear();
        QVERIFY2(sendsCode(352211, false, 2), qPrintable(QString::fromLatin1(line.toHex(' '))));
        QCOMPARE(pc.value(u"Freq"_s).toDouble(), 3.52211);

        // The logger keys the rig and changes band meanwhile: the panel holds the code until it
        // receives again.
        line.clear();
        QVERIFY(logger.writeDatagram(radioInfo(352211, true), QHostAddress::LocalHost, port) > 0);
        QTRY_COMPARE_WITH_TIMEOUT(pc.value(u"PTT"_s).toInt(), 1, kWait);
        QVERIFY(logger.writeDatagram(radioInfo(705000, true), QHostAddress::LocalHost, port) > 0);
        QTRY_COMPARE_WITH_TIMEOUT(pc.value(u"Band"_s).toInt(), 3, kWait);
        line += pty.readAvailable();
        QVERIFY2(line.isEmpty(), qPrintable(QString::fromLatin1(line.toHex(' '))));
        QVERIFY2(sendsCode(705000, false, 3), qPrintable(QString::fromLatin1(line.toHex(' '))));

        QVERIFY(udp.terminate());
        QVERIFY(panel.stop());
    }
};

QTEST_GUILESS_MAIN(TestUdpPanel)
#include "tst_udp_panel.moc"
