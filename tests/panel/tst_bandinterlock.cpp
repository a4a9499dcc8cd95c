// SPDX-License-Identifier: GPL-3.0-or-later
// The transmit interlock and the reading of the rig's news, without a
// window, a bus or a port: what goes out when, and what a value in a signal
// is taken to mean.
#include "BandInterlock.h"
#include "BandSource.h"

#include <QDBusVariant>
#include <QTest>

// Plays short scripts of PTT changes and band requests into a BandInterlock, and property maps
// into RigReading, and compares what comes out. In the first half run() turns each word of a
// script into a call and gathers the bands that were let out, and held() then tells what still
// waits. The second half pins down which property types count as a number and how later news
// replaces earlier news. The macro lets QTest carry a Field in a data column.
Q_DECLARE_METATYPE(RigReading::Field)

namespace {

// Steps as words: "ptt 1", "ptt ?" (unreadable), "click 7", "follow 7",
// "start 7", "off", "on". Returns the bands that went out, in order.
QList<int> run(BandInterlock &lock, const QStringList &steps)
{
    QList<int> out;
    // setPtt() and setEnabled() hand back a band when the change releases a held one; an empty
    // result means that nothing went out.
    const auto sent = [&](std::optional<int> band) {
        if (band)
            out << *band;
    };
    for (const QString &step : steps) {
        const QStringList w = step.split(QLatin1Char(' '));
        const QString verb = w.value(0);
        // value() gives an empty string where "off" and "on" have no second word; indexing would
        // go out of range.
        const QString arg = w.value(1);
        if (verb == QLatin1String("ptt")) {
            // Numbers pass through pttFromValue(), so the rows also check how a raw PTT value is
            // understood, not only the states.
            sent(lock.setPtt(arg == QLatin1String("?") ? BandInterlock::Ptt::Unknown
                                                       : BandInterlock::pttFromValue(arg.toInt())));
        } else if (verb == QLatin1String("off") || verb == QLatin1String("on")) {
            sent(lock.setEnabled(verb == QLatin1String("on")));
        } else {
            // Whatever is neither "click" nor "follow" ends here as a start-up request, so a new
            // verb needs a branch of its own.
            const auto origin = verb == QLatin1String("click")    ? BandInterlock::Origin::Operator
                                : verb == QLatin1String("follow") ? BandInterlock::Origin::Follower
                                                                  : BandInterlock::Origin::StartUp;
            // A request that may go now is written by the caller, here into `out`; a refused one
            // stays in the lock and shows up in held().
            if (lock.request(arg.toInt(), origin))
                out << arg.toInt();
        }
    }
    return out;
}

} // namespace

// Each data row gets a new lock, so the steps of a row are its whole history.
class TestBandInterlock : public QObject
{
    Q_OBJECT

private slots:
    void holdsWhileTransmitting_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QList<int>>("sent");
        // Since 0 stands for an empty hold, no row may use 0 as a band.
        QTest::addColumn<int>("held"); // 0: none

        QTest::newRow("receive: at once")
            << QStringList{"ptt 0", "follow 5", "click 3", "start 7"} << QList<int>{5, 3, 7} << 0;
        QTest::newRow("transmit: held, then out")
            << QStringList{"ptt 1", "follow 5", "ptt 0"} << QList<int>{5} << 0;
        QTest::newRow("transmit: still held") << QStringList{"ptt 1", "follow 5"} << QList<int>{} << 5;
        QTest::newRow("a click waits too") << QStringList{"ptt 1", "click 2", "ptt 0"} << QList<int>{2} << 0;
        QTest::newRow("start-up waits too") << QStringList{"ptt 1", "start 5", "ptt 0"} << QList<int>{5} << 0;
        // There is one place to hold a band, not a queue: 7 gives way to 2 and 2 to 3, and only 3
        // goes out at "ptt 0".
        QTest::newRow("newest of several wins")
            << QStringList{"ptt 1", "follow 7", "click 2", "follow 3", "ptt 0"} << QList<int>{3} << 0;
        // The first "ptt 0" sends 7 and empties the hold, so the later returns to receive send
        // nothing.
        QTest::newRow("released once only")
            << QStringList{"ptt 1", "follow 7", "ptt 0", "ptt 0", "ptt 1", "ptt 0"} << QList<int>{7} << 0;
        // -1, 2147483647 and 2 all hold. Each request replaces the one before, 4 by 6 and 6 by 8,
        // which leaves 8 waiting.
        QTest::newRow("any value but 0 transmits")
            << QStringList{"ptt -1", "follow 4", "ptt 2147483647", "follow 6", "ptt 2", "click 8"}
            << QList<int>{} << 8;
        QTest::newRow("unknown PTT: a click goes") << QStringList{"ptt ?", "click 4"} << QList<int>{4} << 0;
        // The hold outlasts the change from unknown to transmit and ends only at a known receive.
        QTest::newRow("unknown PTT: the follower waits")
            << QStringList{"ptt ?", "follow 4", "ptt 1", "ptt 0"} << QList<int>{4} << 0;
        QTest::newRow("unknown PTT: start-up waits") << QStringList{"ptt ?", "start 6"} << QList<int>{} << 6;
        // No PTT step comes first: a new lock holds the follower until it has been told 0.
        QTest::newRow("unknown from the start") << QStringList{"follow 9", "ptt 0"} << QList<int>{9} << 0;
        // The click sends 5 and clears the 4 that was waiting. Otherwise "ptt 0" would send 4 and
        // undo the operator's choice.
        QTest::newRow("a write in receive drops an older hold")
            << QStringList{"ptt ?", "follow 4", "click 5", "ptt 0"} << QList<int>{5} << 0;
        QTest::newRow("off: everything at once")
            << QStringList{"off", "ptt 1", "follow 5", "click 3", "ptt ?", "follow 2"} << QList<int>{5, 3, 2}
            << 0;
        // Switching off releases the hold by itself, although PTT still reads 1.
        QTest::newRow("switched off: the held band goes")
            << QStringList{"ptt 1", "follow 5", "off"} << QList<int>{5} << 0;
        QTest::newRow("switched on again: holds again")
            << QStringList{"off", "ptt 1", "on", "follow 5"} << QList<int>{} << 5;
    }

    void holdsWhileTransmitting()
    {
        QFETCH(QStringList, steps);
        QFETCH(QList<int>, sent);
        QFETCH(int, held);
        BandInterlock lock;
        // The rows without an "on" or "off" step rely on the lock starting enabled.
        QVERIFY(lock.enabled());
        QCOMPARE(run(lock, steps), sent);
        QCOMPARE(lock.held().value_or(0), held);
    }

    void readsOnlyWholeNumbers_data()
    {
        QTest::addColumn<QVariantMap>("properties");
        QTest::addColumn<RigReading::Field>("band");
        QTest::addColumn<RigReading::Field>("ptt");
        using F = RigReading::Field;
        // Fixes the type inside the QVariant, which is what the reader goes by.
        const auto i32 = [](qint32 v) { return QVariant::fromValue(v); };

        QTest::newRow("both") << QVariantMap{{"Band", i32(5)}, {"PTT", i32(1)}} << F::of(5) << F::of(1);
        QTest::newRow("band alone") << QVariantMap{{"Band", i32(7)}, {"Freq", 21.05}} << F::of(7) << F{};
        QTest::newRow("neither") << QVariantMap{{"Mode", i32(3)}} << F{} << F{};
        // Both ends of the range come through unchanged, so no number can serve as a mark for
        // "unreadable".
        QTest::newRow("extremes") << QVariantMap{{"Band", i32(std::numeric_limits<qint32>::min())},
                                                 {"PTT", i32(std::numeric_limits<qint32>::max())}}
                                  << F::of(std::numeric_limits<qint32>::min())
                                  << F::of(std::numeric_limits<qint32>::max());
        // QVariant would turn "5" into 5 if asked for an int; the reader must look at the type and
        // not convert.
        QTest::newRow("text") << QVariantMap{{"Band", QStringLiteral("5")}, {"PTT", QStringLiteral("0")}}
                              << F::unreadable() << F::unreadable();
        QTest::newRow("double") << QVariantMap{{"Band", 5.0}, {"PTT", 0.0}} << F::unreadable()
                                << F::unreadable();
        // 5 and 0 would fit a qint32, but the types differ and so they are refused.
        QTest::newRow("other integer types")
            << QVariantMap{{"Band", QVariant::fromValue(quint32(5))}, {"PTT", QVariant::fromValue(qint64(0))}}
            << F::unreadable() << F::unreadable();
        // Converted, false would become 0, which the interlock takes as receive and answers by
        // releasing its hold.
        QTest::newRow("boolean") << QVariantMap{{"PTT", false}} << F{} << F::unreadable();
        QTest::newRow("nested variant")
            << QVariantMap{{"PTT", QVariant::fromValue(QDBusVariant(i32(0)))}} << F{} << F::unreadable();
    }

    void readsOnlyWholeNumbers()
    {
        QFETCH(QVariantMap, properties);
        QFETCH(RigReading::Field, band);
        QFETCH(RigReading::Field, ptt);
        const RigReading reading = RigReading::fromProperties(properties);
        // Presence and value are compared apart, because a property that did not come and one that
        // came unreadable must not be mistaken for each other.
        QCOMPARE(reading.band.present, band.present);
        QCOMPARE(reading.band.value, band.value);
        QCOMPARE(reading.ptt.present, ptt.present);
        QCOMPARE(reading.ptt.value, ptt.value);
    }

    // News merges in order of arrival: the newest of each field stays.
    void newerNewsWins()
    {
        RigReading news = RigReading::fromProperties({{"Band", 5}, {"PTT", 1}});
        // This news has no PTT, so the 1 from before stays while Band goes from 5 to 7.
        news.merge(RigReading::fromProperties({{"Band", 7}}));
        // An unreadable PTT replaces the readable 1: the older value must not outlive newer news
        // that cannot be understood.
        news.merge(RigReading::fromProperties({{"PTT", QStringLiteral("x")}, {"CAT", 1}}));
        QCOMPARE(news.band.value, std::optional<qint32>(7));
        QVERIFY(news.ptt.unreadableNow());
        QCOMPARE(news.cat.value, std::optional<qint32>(1));
        // A failed reading overrides every field checked here, the good 7 of Band included.
        news.merge(RigReading::failed());
        QVERIFY(news.band.unreadableNow() && news.ptt.unreadableNow() && news.cat.unreadableNow());
    }
};

QTEST_GUILESS_MAIN(TestBandInterlock)
#include "tst_bandinterlock.moc"
