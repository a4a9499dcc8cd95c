// SPDX-License-Identifier: GPL-3.0-or-later
// How long a band change takes from the rig to the relays: this program
// writes Band through the Rigbus client library, and the real Tarn_Relays
// (offscreen, in a process of its own, on a private bus that activates this
// build's Rigbus) follows it, on Rigbus's PropertiesChanged or else on its
// 100 ms Timer1, and writes the band code to a pseudo-terminal. Timed from
// just before the write to the arrival of the code's last byte. Each write
// waits a random part of a tick first, so the writes fall evenly across the
// tick.
//
//   build/bench/band_follow_latency [changes]   (default 100, at least 50)
//   build/bench/band_follow_latency --antennas [changes]
//
// With --antennas the panel has a beam on 20 m and a dipole on 30 m and a transmit inhibit relay, and
// each Freq write enters the other row: timed to the last byte of the antenna change, which is the
// inhibit relay closing again.
#include "BenchPanel.h"
#include "Percentiles.h"
#include "RelayProtocol.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTextStream>
#include <QThread>

#include <algorithm>
#include <vector>

namespace {

QTextStream out(stdout);

int fail(const QString &text)
{
    out << "band_follow_latency: " << text << Qt::endl;
    return 1;
}

} // namespace

const QString kAntennas = QStringLiteral("[Antennas]\nAnt1=Beam|1010|-|TXRX\nAnt2=Dipole|1011|5|TXRX\n"
                                         "[BandMap]\nRow1=20 m|14.000|14.350|Beam+Dipole|5\n"
                                         "Row2=30 m|10.100|10.150|Dipole|4\n"
                                         "[Safety]\nTxInhibitRelay=12\n");

// The bytes up to and including the inhibit relay closing; empty when they do not come.
QByteArray untilInhibitCloses(Pty &pty)
{
    const char closed = RelayProtocol::commandByte(12, true);
    QByteArray bytes;
    while (!bytes.endsWith(closed)) {
        const QByteArray byte = pty.readExactly(1, 2000);
        if (byte.isEmpty())
            return {};
        bytes += byte;
    }
    return bytes;
}

int antennaChanges(int changes)
{
    BenchPanel panel;
    if (const QString error = panel.launch(kAntennas, QByteArray(1, RelayProtocol::commandByte(12, false)));
        !error.isEmpty())
        return fail(error);
    if (const QString error = panel.takeRig(); !error.isEmpty())
        return fail(error);
    if (!panel.rig().putCAT(1) || !panel.rig().putFreq(14.2) || untilInhibitCloses(panel.pty()).isEmpty())
        return fail(QStringLiteral("the panel did not put the beam on the relays"));

    std::vector<qint64> times;
    QElapsedTimer clock;
    for (int i = 0; i < changes; ++i) {
        const double mhz = i % 2 == 0 ? 10.12 : 14.2; // the dipole's row, the beam's row, ...
        QThread::msleep(QRandomGenerator::global()->bounded(100));
        clock.start();
        if (!panel.rig().putFreq(mhz))
            return fail(QStringLiteral("Freq not written"));
        const QByteArray bytes = untilInhibitCloses(panel.pty());
        const qint64 elapsed = clock.nsecsElapsed();
        if (bytes.size() != 4)
            return fail(QStringLiteral("%1 MHz: got %2").arg(mhz).arg(QString::fromLatin1(bytes.toHex(' '))));
        times.push_back(elapsed);
    }
    out << "Freq write into another row to the antenna change's last byte, " << changes
        << " changes:\n  " << Bench::millisecondSpread(times) << Qt::endl;
    return 0;
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const bool antennas = args.removeAll(QStringLiteral("--antennas")) > 0;
    const int changes = std::max(50, args.isEmpty() ? 100 : args.first().toInt());
    if (antennas)
        return antennaChanges(changes);

    BenchPanel panel;
    if (const QString error = panel.start(1); !error.isEmpty())
        return fail(error);
    if (const QString error = panel.takeRig(); !error.isEmpty())
        return fail(error);

    std::vector<qint64> times;
    QElapsedTimer clock;
    for (int i = 0; i < changes; ++i) {
        const int band = (i + 1) % 9 + 1; // 2, 3 .. 9, 1, 2 ..: a new indicator every time
        QThread::msleep(QRandomGenerator::global()->bounded(100));
        clock.start();
        if (!panel.rig().putBand(band))
            return fail(QStringLiteral("Band not written"));
        const QByteArray bytes = panel.pty().readExactly(4, 2000);
        const qint64 elapsed = clock.nsecsElapsed();
        if (bytes != RelayCodes::codeBytes(band))
            return fail(
                QStringLiteral("band %1: got %2").arg(band).arg(QString::fromLatin1(bytes.toHex(' '))));
        times.push_back(elapsed);
    }

    out << "Band write to last band-code byte, " << changes
        << " changes (announced, Timer1 every 100 ms behind):\n  " << Bench::millisecondSpread(times)
        << Qt::endl;
    return 0;
}
