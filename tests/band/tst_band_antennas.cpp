// SPDX-License-Identifier: GPL-3.0-or-later
// Antennas end to end: Tarn_Relays as a program with a beam, a dipole and a receive loop, Rigbus
// activated on a private bus, `rigbus set` as the rig and the module on a real pseudo-terminal.
// Every byte the module gets is checked, the inhibit relay's among them; the operator picks and is
// refused through the panel's bus, and the pick outlives a panel killed with SIGKILL.
#include "AntennaStation.h"
#include "BandTest.h"
#include "PanelProcess.h"

#include <QDBusMessage>

using namespace BandTest;

namespace {

const QString kStation = antennaStation();

// The module's bytes as "r5 off,r13 on".
QString described(const QByteArray &bytes)
{
    QStringList out;
    for (char byte : bytes)
        out << QStringLiteral("r%1 %2").arg((byte >> 1) + 1).arg(byte & 1 ? "on" : "off");
    return out.join(QLatin1Char(','));
}

} // namespace

class TestBandAntennas : public QObject
{
    Q_OBJECT

    PrivateBus m_bus;
    std::unique_ptr<Pty> m_pty;

    QDBusConnection connection() const { return QDBusConnection(QStringLiteral("band-test")); }
    QVariant property(const QString &name) const { return PanelProcess::property(connection(), name); }

    bool setRig(const QString &field, const QString &value)
    {
        return rig(m_bus, {QStringLiteral("set"), field, value}).has_value();
    }
    // The next `count` bytes on the line, described.
    QString next(int count) { return described(m_pty->readExactly(count, 10000)); }

    QDBusMessage selectAntenna(const QString &name)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.tarn.Relays"), QStringLiteral("/Panel"),
                                                           QStringLiteral("org.tarn.Relays.Panel"),
                                                           QStringLiteral("SelectAntenna"));
        call << name;
        return connection().call(call, QDBus::Block, 10000);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(startBus(m_bus));
        m_pty = std::make_unique<Pty>();
        QVERIFY(m_pty->isValid());
    }

    void cleanupTestCase() { endBus(); }

    void rowsAntennasAndTheInhibitOnTheLine()
    {
        PanelProcess panel{QStringLiteral(TARN_RELAYS)};
        QVERIFY(panel.start(m_bus.processEnvironment(), m_pty->slavePath(), kStation));
        QVERIFY(PanelProcess::waitReady(connection()));
        // Nothing is known of the rig's frequency at start-up: transmit is inhibited.
        QCOMPARE(next(1), QStringLiteral("r12 off"));
        QCOMPARE(property(QStringLiteral("TxInhibit")).toBool(), true);
        // The record lives while a program holds it: the panel does now.
        QVERIFY(setRig(QStringLiteral("CAT"), QStringLiteral("1")));

        // 20 m: the beam, the first named; nothing of what the module may show is trusted, so the
        // other antennas' relays open first. Then transmit is safe.
        QVERIFY(setRig(QStringLiteral("Freq"), QStringLiteral("14.2")));
        QCOMPARE(next(8), QStringLiteral("r5 off,r6 off,r7 off,r14 off,r16 off,r13 on,r15 on,r12 on"));
        QTRY_COMPARE(property(QStringLiteral("TxInhibit")).toBool(), false);
        QCOMPARE(property(QStringLiteral("Antenna")).toString(), QStringLiteral("Beam"));
        QCOMPARE(property(QStringLiteral("Antennas")).toStringList(), (QStringList{"Beam", "Dipole"}));

        // 10.150 MHz lies outside every row: the beam stays, transmit is inhibited and says why.
        QVERIFY(setRig(QStringLiteral("Freq"), QStringLiteral("10.15")));
        QCOMPARE(next(1), QStringLiteral("r12 off"));
        QTRY_COMPARE(property(QStringLiteral("TxInhibit")).toBool(), true);
        QCOMPARE(property(QStringLiteral("Antenna")).toString(), QStringLiteral("Beam"));

        QVERIFY(setRig(QStringLiteral("Freq"), QStringLiteral("14.2")));
        QCOMPARE(next(1), QStringLiteral("r12 on"));

        // The operator's pick, and two refusals that change nothing.
        const QDBusMessage unknown = selectAntenna(QStringLiteral("Yagi"));
        QCOMPARE(unknown.errorName(), QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"));
        QCOMPARE(unknown.errorMessage(), QStringLiteral("There is no antenna \"Yagi\""));
        const QDBusMessage loop = selectAntenna(QStringLiteral("Loop"));
        QCOMPARE(loop.errorName(), QStringLiteral("org.tarn.Relays.Error.NotAllowed"));
        QCOMPARE(loop.errorMessage(), QStringLiteral("Loop is not allowed on 20 m: it allows Beam, Dipole"));
        QCOMPARE(m_pty->readAvailable(), QByteArray());

        QCOMPARE(selectAntenna(QStringLiteral("dipole")).type(), QDBusMessage::ReplyMessage);
        QCOMPARE(next(4), QStringLiteral("r12 off,r16 on,r5 on,r12 on"));
        QCOMPARE(property(QStringLiteral("Antenna")).toString(), QStringLiteral("Dipole"));

        // Killed: no save, no last word to the module. The pick is in the file all the same.
        panel.kill();
        QVERIFY(panel.restart(m_bus.processEnvironment()));
        QVERIFY(PanelProcess::waitReady(connection()));
        QCOMPARE(next(1), QStringLiteral("r12 off"));
        // Rigbus let the record go with its last holder; the rig program writes it again.
        QVERIFY(setRig(QStringLiteral("CAT"), QStringLiteral("1")));
        QVERIFY(setRig(QStringLiteral("Freq"), QStringLiteral("14.2")));
        QCOMPARE(next(8), QStringLiteral("r6 off,r7 off,r14 off,r13 on,r15 on,r16 on,r5 on,r12 on"));
        QTRY_COMPARE(property(QStringLiteral("Antenna")).toString(), QStringLiteral("Dipole"));

        // A normal end opens the inhibit relay before the port closes.
        QVERIFY(panel.stop());
        QCOMPARE(next(1), QStringLiteral("r12 off"));
        QFile ini(panel.iniPath());
        QVERIFY(ini.open(QIODevice::ReadOnly));
        QVERIFY(QString::fromUtf8(ini.readAll()).contains(QLatin1String("[AntennaChoice]\n20 m=Dipole\n")));
    }
};

TARN_PANEL_TEST_MAIN(TestBandAntennas)
#include "tst_band_antennas.moc"
