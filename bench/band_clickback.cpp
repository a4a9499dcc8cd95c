// SPDX-License-Identifier: GPL-3.0-or-later
// How long a click on another band lasts while the rig reports a band, with
// another client writing the S-meter as fast as Rigbus takes it (as a rig
// program polling the meter does). The rig is on 20 m; the panel's bus method
// SelectBand(2) clicks 80 m; timed from the arrival of the 80 m code to the
// arrival of the 20 m code that puts the rig's band back. The panel promises
// the next Timer1 tick, 100 ms at most.
//
//   build/bench/band_clickback [clicks]   (default 20, at least 5)
#include "BenchPanel.h"
#include "Percentiles.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QTextStream>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <vector>

namespace {

QTextStream out(stdout);

int fail(const QString &text)
{
    out << "band_clickback: " << text << Qt::endl;
    return 1;
}

// The other client: SMeter written back to back on a connection of its own.
class Flood : public QThread
{
public:
    std::atomic<bool> stop{false};
    std::atomic<long> writes{0};

protected:
    void run() override
    {
        QDBusConnection bus =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("flood"));
        const RigbusHold rig = holdRigbus(bus);
        if (!rig)
            return;
        for (int i = 0; !stop; ++i) {
            if (rig.man->putSMeter(i % 30))
                ++writes;
        }
    }
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int clicks = std::max(5, argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 20);

    BenchPanel panel;
    if (const QString error = panel.start(1); !error.isEmpty())
        return fail(error);
    if (const QString error = panel.takeRig(); !error.isEmpty())
        return fail(error);
    if (!panel.rig().putBand(5) || panel.pty().readExactly(4, 5000) != RelayCodes::codeBytes(5))
        return fail(QStringLiteral("the panel did not follow the rig to 20 m"));

    Flood flood;
    flood.start();
    QThread::msleep(500);

    std::vector<qint64> times;
    QElapsedTimer clock;
    QElapsedTimer run;
    run.start();
    for (int i = 0; i < clicks; ++i) {
        QDBusMessage click = QDBusMessage::createMethodCall(
            QStringLiteral("org.tarn.Relays"), QStringLiteral("/Panel"),
            QStringLiteral("org.tarn.Relays.Panel"), QStringLiteral("SelectBand"));
        click << 2;
        QDBusConnection::sessionBus().send(click);
        if (panel.pty().readExactly(4, 5000) != RelayCodes::codeBytes(2))
            return fail(QStringLiteral("click %1: no 80 m code").arg(i + 1));
        clock.start();
        if (panel.pty().readExactly(4, 10000) != RelayCodes::codeBytes(5))
            return fail(QStringLiteral("click %1: 20 m not back within 10 s").arg(i + 1));
        times.push_back(clock.nsecsElapsed());
        // Clicks fall anywhere in a tick.
        QThread::msleep(37 + 13 * (i % 5));
    }
    const double seconds = double(run.elapsed()) / 1000;
    flood.stop = true;
    flood.wait();

    out << "Click on 80 m while the rig reports 20 m, " << clicks << " clicks, "
        << qRound(double(flood.writes) / std::max(seconds, 0.001)) << " SMeter writes/s by another client:\n"
        << "  click lasted " << Bench::millisecondSpread(times) << Qt::endl;
    return 0;
}
