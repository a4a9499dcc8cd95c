// SPDX-License-Identifier: GPL-3.0-or-later
// The port-activity lamps on a clock the test moves by hand: what they show at
// any moment is what a flip every 10 ms since start would have left, and the
// paints that wake the program fall where each shows the opposite of the last.
#include "ActivityLamps.h"

#include <QTest>

#include <chrono>
#include <cmath>

using namespace std::chrono;

namespace {

nanoseconds at(const QString &ms)
{
    return nanoseconds(std::llround(ms.toDouble() * 1e6));
}

// "10": Picture3 shown, Picture5 hidden.
QString pair(bool picture3, bool picture5)
{
    return QString(picture3 ? u'1' : u'0') + QString(picture5 ? u'1' : u'0');
}

} // namespace

class TestActivityLamps : public QObject
{
    Q_OBJECT

    nanoseconds m_now{0};

    ActivityLamps *makeLamps(QWidget *parent)
    {
        return new ActivityLamps(QRect(0, 0, 17, 17), QRect(20, 0, 17, 17), Qt::darkBlue, parent,
                                 [this] { return m_now; });
    }

private slots:
    // Steps, each a word and times in ms on the lamps' clock (fractions allowed):
    //   start T, stop T     the port opens or closes at T
    //   shown T LR          read at T: Picture3 and Picture5 shown (1) or hidden (0)
    //   paint T LR          Timer2 ticks at T and puts LR on the screen
    //   painted LR          what the screen holds now
    //   next T N            at T, the next paint is due in N ms
    //   due T Y             at T, the paint due falls in this step (1) or not (0)
    void stateAtMoments_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::newRow("before the first start: both bright")
            << QStringList{"shown 0 11", "shown 5000 11", "painted 11", "next 5000 150"};
        QTest::newRow("a flip at each whole 10 ms from start, none before") << QStringList{
            "start 100",    "shown 100 11", "shown 109.999999 11", "shown 110 01",  "shown 119.5 01",
            "shown 120 10", "shown 130 01", "shown 1100 10",       "shown 1110 01", "shown 3600000.5 10"};
        QTest::newRow("a clock read before start counts no flash") << QStringList{"start 100", "shown 95 11"};
        QTest::newRow("stopped after an odd number: they stay, and go on from there") << QStringList{
            "start 0",     "stop 15",        "shown 15 01",    "painted 01",    "shown 90000 01",
            "start 90000", "shown 90009 01", "shown 90010 10", "shown 90020 01"};
        QTest::newRow("stopped after an even number")
            << QStringList{"start 0", "stop 29.9", "shown 100 10", "painted 10", "start 200", "shown 210 01"};
        QTest::newRow("stopped before the first flash: as they were")
            << QStringList{"start 0", "stop 9.9", "shown 50 11", "painted 11"};
        QTest::newRow("paints in the middle of every fifteenth step alternate")
            << QStringList{"start 0",      "next 0 155",   "paint 155 01", "next 155 150", "paint 305 10",
                           "next 305 150", "paint 455 01", "next 455 150", "paint 605 10"};
        QTest::newRow("a late paint: the next is set from the step it came in")
            << QStringList{"start 0", "paint 158 01", "next 158 147", "paint 305 10", "next 305 150"};
        QTest::newRow("a paint far too late shows the moment, not a stale state")
            << QStringList{"start 0", "paint 1003 10", "next 1003 152", "paint 1155 01"};
        QTest::newRow("the paint due falls in its whole step, from its first moment") << QStringList{
            "due 0 0",   "start 0",       "due 149.999 0", "due 150 1",    "due 159.999 1", "paint 152 01",
            "due 160 0", "due 299.999 0", "due 300 1",     "paint 300 10", "due 305 0",     "due 450 1"};
        QTest::newRow("a late paint: the one due after it counts from its step") << QStringList{
            "start 0", "paint 1003 10", "due 1003 0", "due 1149 0", "due 1150 1", "due 1160 0"};
        QTest::newRow("none due while stopped")
            << QStringList{"start 0", "stop 20", "due 150 0", "due 155 0", "due 170 0"};
        QTest::newRow("a paint just before a step's end: the next still mid-step")
            << QStringList{"start 0", "paint 109.9999 10", "next 109.9999 146", "paint 255 01"};
    }

    void stateAtMoments()
    {
        QFETCH(QStringList, steps);
        QWidget window;
        ActivityLamps *lamps = makeLamps(&window);
        const LampPicture *picture3 = lamps->picture(3);
        const LampPicture *picture5 = lamps->picture(5);
        QVERIFY(picture3 && picture5);
        for (const QString &step : std::as_const(steps)) {
            const QStringList w = step.split(u' ');
            const QString verb = w.value(0);
            const QByteArray context = step.toUtf8();
            if (verb != QLatin1String("painted"))
                m_now = at(w.value(1));
            if (verb == QLatin1String("start")) {
                lamps->start();
                QVERIFY2(lamps->isRunning(), context);
            } else if (verb == QLatin1String("stop")) {
                lamps->stop();
                QVERIFY2(!lamps->isRunning(), context);
            } else if (verb == QLatin1String("shown")) {
                QVERIFY2(pair(lamps->picture3Shown(), lamps->picture5Shown()) == w.value(2),
                         context + ", shown " +
                             pair(lamps->picture3Shown(), lamps->picture5Shown()).toUtf8());
                // The pictures, found by name, say the same.
                QVERIFY2(pair(picture3->isVisible(), !picture5->isHidden()) == w.value(2), context);
                QVERIFY2(lamps->picture(2)->isVisible() && lamps->picture(4)->isVisible(), context);
            } else if (verb == QLatin1String("paint")) {
                lamps->paint();
                QVERIFY2(pair(lamps->picture3Painted(), lamps->picture5Painted()) == w.value(2),
                         context + ", painted " +
                             pair(lamps->picture3Painted(), lamps->picture5Painted()).toUtf8());
            } else if (verb == QLatin1String("painted")) {
                QVERIFY2(pair(lamps->picture3Painted(), lamps->picture5Painted()) == w.value(1),
                         context + ", painted " +
                             pair(lamps->picture3Painted(), lamps->picture5Painted()).toUtf8());
            } else if (verb == QLatin1String("due")) {
                QVERIFY2(lamps->paintDueThisStep() == (w.value(2) == QLatin1String("1")), context);
            } else if (verb == QLatin1String("next")) {
                QVERIFY2(lamps->untilNextPaint() == milliseconds(w.value(2).toInt()),
                         context + ", due in " + QByteArray::number(qint64(lamps->untilNextPaint().count())));
            } else {
                QFAIL(context.constData());
            }
        }
    }

    // Against the lamps as they once were, a flag flipped on every 10 ms tick, over runs and
    // pauses of uneven length: every read, at every half millisecond, agrees.
    void sameAsAFlipEvery10ms()
    {
        QWidget window;
        ActivityLamps *lamps = makeLamps(&window);
        bool left = true, right = true; // the flipped flags
        // Runs start and stop at these moments (ms), in turn.
        const QList<int> edges{3, 58, 70, 71, 100, 131, 500, 1000, 1004, 1016};
        qsizetype edge = 0;
        int runStart = 0;
        for (int halfMs = 0; halfMs <= 2 * 1200; ++halfMs) {
            m_now = microseconds(halfMs * 500);
            const bool onEdge = halfMs % 2 == 0 && edge < edges.size() && edges.at(edge) == halfMs / 2;
            if (onEdge) {
                // A stop at the moment of a flip sees the flip first, as a tick due then would.
                if (lamps->isRunning() && (halfMs / 2 - runStart) % 10 == 0 && halfMs / 2 > runStart) {
                    left = !left;
                    right = !left;
                }
                if (lamps->isRunning()) {
                    lamps->stop();
                } else {
                    lamps->start();
                    runStart = halfMs / 2;
                }
                ++edge;
            } else if (lamps->isRunning() && halfMs % 2 == 0 && (halfMs / 2 - runStart) % 10 == 0 &&
                       halfMs / 2 > runStart) {
                left = !left;
                right = !left;
            }
            QVERIFY2(lamps->picture3Shown() == left && lamps->picture5Shown() == right,
                     qPrintable(
                         QStringLiteral("at %1 ms: shown %2, flipped %3")
                             .arg(halfMs / 2.0)
                             .arg(pair(lamps->picture3Shown(), lamps->picture5Shown()), pair(left, right))));
        }
    }
};

QTEST_MAIN(TestActivityLamps)
#include "tst_activitylamps.moc"
