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
#include "BenchPanel.h"
#include "Percentiles.h"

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

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int changes = std::max(50, argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 100);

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
