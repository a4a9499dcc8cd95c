// SPDX-License-Identifier: GPL-3.0-or-later
// Several fields written in one call: all or nothing, announced together, and never seen half done
// by a reader, while peers of the record's own interface see nothing new.
#include "BusTest.h"
#include "ChangeCounter.h"
#include "RbMan.h"
#include "RbManListener.h"
#include "RigbusHold.h"
#include "Schema.h"

#include <QDBusUnixFileDescriptor>
#include <QProcess>
#include <QtTest>
#include <cerrno>
#include <sys/mman.h>

#include <signal.h>
#include <unistd.h>

using namespace BusTest;
using namespace RigbusSchema;

namespace {

QVariant i32(qint32 value)
{
    return QVariant::fromValue(value);
}

// Freq as one reader meets it, in the order it comes: from the record's change signals and from the
// answers to its own reads, `inFlight` of them under way at a time, and any it makes with read().
class FreqTimeline : public QObject
{
    Q_OBJECT
public:
    FreqTimeline(const QDBusConnection &bus, const QString &service, const QString &path)
        : m_bus(bus), m_service(service), m_path(path)
    {
    }

    bool follow()
    {
        return m_bus.connect(m_service, m_path, QStringLiteral("org.freedesktop.DBus.Properties"),
                             QStringLiteral("PropertiesChanged"), this, SLOT(changed(QDBusMessage)));
    }
    void startReading(int inFlight)
    {
        m_reading = true;
        for (int i = 0; i < inFlight; ++i)
            read(true);
    }
    void stopReading() { m_reading = false; }
    // `again`: read once more when the answer comes, for as long as reading goes on.
    void read(bool again = false)
    {
        QDBusMessage get = QDBusMessage::createMethodCall(
            m_service, m_path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        get << Rigbus::manInterface() << QStringLiteral("Freq");
        // Not a QDBusPendingCallWatcher: one made after its answer came hands the answer on two
        // turns of the loop later, behind signals that came after it.
        if (m_bus.callWithCallback(get, this, SLOT(answered(QDBusMessage)), SLOT(failed(QDBusError))))
            m_reads.enqueue({ownWrite, again});
        else
            ++failures;
    }

    QList<double> seen;
    int answers = 0;
    int failures = 0;
    // The last value this reader itself asked to be written before a read went out; the answer to
    // that read must not be older.
    double ownWrite = 0;
    QStringList olderThanOwnWrite;

private slots:
    void changed(const QDBusMessage &message)
    {
        QVariantMap values;
        message.arguments().value(1).value<QDBusArgument>() >> values;
        if (values.contains(QStringLiteral("Freq")))
            seen << values.value(QStringLiteral("Freq")).toDouble();
    }
    void answered(const QDBusMessage &reply)
    {
        const double value = reply.arguments().value(0).value<QDBusVariant>().variant().toDouble();
        const Read read = m_reads.dequeue();
        if (value < read.floor)
            olderThanOwnWrite << QStringLiteral("%1 after writing %2").arg(value).arg(read.floor);
        seen << value;
        ++answers;
        if (read.again && m_reading)
            this->read(true);
    }
    void failed(const QDBusError &)
    {
        m_reads.dequeue();
        ++failures;
    }

private:
    QDBusConnection m_bus;
    QString m_service;
    QString m_path;
    bool m_reading = false;
    struct Read
    {
        double floor;
        bool again;
    };
    QQueue<Read> m_reads; // Rigbus answers one client's reads in the order they came
};

} // namespace

class tst_rigbus_wholewrite : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void allFieldsStoredAndAnnouncedTogether();
    void refusedWriteChangesNothing_data();
    void refusedWriteChangesNothing();
    void detailFieldsThroughProperties();
    void peersOfTheRecordSeeNothingNew();
    void aFloodOfWholeWritesIsNeverSeenHalfDone();
    void readsNeverGoBackInTime_data();
    void readsNeverGoBackInTime();
    void theSignalCountIsSharedForReadingOnly();

private:
    // Runs `action`, then a marker write, and gives what was announced before the marker.
    QList<QPair<QString, QVariantMap>> changesOf(const std::function<bool()> &action);
    quint64 revision();

    std::unique_ptr<PrivateBus> m_bus;
    RigbusHold m_rig;
    ChangeRecorder m_recorder;
    qint32 m_marker = 90000;
};

void tst_rigbus_wholewrite::initTestCase()
{
    if (QStandardPaths::findExecutable(QStringLiteral("gdbus")).isEmpty())
        QFAIL("gdbus (libglib2.0-bin) is needed; tools/bootstrap installs it");
    m_bus = std::make_unique<PrivateBus>();
    QVERIFY2(m_bus->start(), qPrintable(m_bus->errorString()));
    m_bus->useAsSessionBus();
    m_rig = holdRigbus();
    QVERIFY2(m_rig, qPrintable(m_rig.errorText()));
    QVERIFY(m_recorder.follow(m_rig.man->service(), m_rig.man->path()));
}

void tst_rigbus_wholewrite::cleanupTestCase()
{
    m_rig = RigbusHold();
}

void tst_rigbus_wholewrite::init()
{
    QVERIFY(m_rig.man->setFields({{QStringLiteral("Freq"), 14.074},
                                  {QStringLiteral("Mode"), i32(1)},
                                  {QStringLiteral("Band"), i32(5)},
                                  {QStringLiteral("RigMode"), QStringLiteral("USB")},
                                  {QStringLiteral("RigWidth"), i32(2400)}}));
}

QList<QPair<QString, QVariantMap>> tst_rigbus_wholewrite::changesOf(const std::function<bool()> &action)
{
    // Signals of one sender arrive in order: what came between two marker writes is the action's.
    const auto untilMarker = [&](QList<QPair<QString, QVariantMap>> *seen) {
        if (!m_rig.man->putlData2(++m_marker))
            return false;
        const QVariantMap marker{{QStringLiteral("lData2"), i32(m_marker)}};
        while (const auto message = m_recorder.takeNext()) {
            const ChangeRecorder::Change change = ChangeRecorder::changeOf(*message);
            if (change.changed == marker)
                return true;
            if (seen)
                *seen << QPair<QString, QVariantMap>{change.interface, change.changed};
        }
        return false;
    };
    QList<QPair<QString, QVariantMap>> seen;
    if (!untilMarker(nullptr))
        return {{QStringLiteral("the first marker never came"), {}}};
    if (!action())
        return {{QStringLiteral("the action failed"), {}}};
    if (!untilMarker(&seen))
        return {{QStringLiteral("the second marker never came"), {}}};
    return seen;
}

quint64 tst_rigbus_wholewrite::revision()
{
    const auto detail = m_rig.man->detail();
    return detail ? detail->value(QStringLiteral("Revision")).toULongLong() : 0;
}

// The record's fields go out in one signal of its own interface, the detail's in one of theirs
// just after it; no listener hears an event, and the change counts once.
void tst_rigbus_wholewrite::allFieldsStoredAndAnnouncedTogether()
{
    EventRecorder listener;
    const auto cookie = m_rig.man->Advise(&listener);
    QVERIFY(cookie);
    const quint64 before = revision();

    const QVariantMap values{{QStringLiteral("Freq"), 7.04},
                             {QStringLiteral("Mode"), i32(3)},
                             {QStringLiteral("Band"), i32(3)},
                             {QStringLiteral("Split"), i32(0)}, // unchanged: not announced
                             {QStringLiteral("CallSign"), QStringLiteral("DL1AB")},
                             {QStringLiteral("RigMode"), QStringLiteral("CW")},
                             {QStringLiteral("RigWidth"), i32(500)}};
    const auto seen = changesOf([&] { return m_rig.man->setFields(values).ok(); });
    QCOMPARE(seen.size(), 2);
    QCOMPARE(seen.at(1).first, Rigbus::recordInterface());
    QCOMPARE(seen.at(1).second, (QVariantMap{{QStringLiteral("RigMode"), QStringLiteral("CW")},
                                             {QStringLiteral("RigWidth"), i32(500)}}));
    QCOMPARE(seen.at(0).first, Rigbus::manInterface());
    QCOMPARE(seen.at(0).second,
             (QVariantMap{{QStringLiteral("Freq"), 7.04},
                          {QStringLiteral("Mode"), i32(3)},
                          {QStringLiteral("Band"), i32(3)},
                          {QStringLiteral("CallSign"), QStringLiteral("DL1AB").leftJustified(12)}}));
    QCOMPARE(m_rig.man->Freq().value(), 7.04);
    QCOMPARE(m_rig.man->CallSign().value(), QStringLiteral("DL1AB").leftJustified(12));
    QCOMPARE(m_rig.man->detail()->value(QStringLiteral("RigMode")), QVariant(QStringLiteral("CW")));
    // The marker writes counted too.
    QCOMPARE(revision(), before + 3);

    // The same values again change nothing and announce nothing.
    QCOMPARE(changesOf([&] { return m_rig.man->setFields(values).ok(); }),
             (QList<QPair<QString, QVariantMap>>{}));
    QCOMPARE(listener.events, QStringList());
    QVERIFY(m_rig.man->Unadvise(*cookie));
}

void tst_rigbus_wholewrite::refusedWriteChangesNothing_data()
{
    QTest::addColumn<QVariantMap>("values");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("named");

    const QVariantMap good{{QStringLiteral("Freq"), 21.2},
                           {QStringLiteral("RigMode"), QStringLiteral("LSB")}};
    const auto with = [&](const QString &name, const QVariant &value) {
        QVariantMap values = good;
        values.insert(name, value);
        return values;
    };
    QTest::newRow("unknown field") << with(QStringLiteral("Bnad"), i32(3))
                                   << "org.freedesktop.DBus.Error.UnknownProperty"
                                   << "Bnad";
    QTest::newRow("text for a Long") << with(QStringLiteral("Band"), QStringLiteral("3"))
                                     << "org.freedesktop.DBus.Error.InvalidArgs"
                                     << "Band";
    QTest::newRow("Long for a Double")
        << with(QStringLiteral("TXFreq"), i32(21)) << "org.freedesktop.DBus.Error.InvalidArgs"
        << "TXFreq";
    QTest::newRow("Double for a detail Long")
        << with(QStringLiteral("RigWidth"), 2400.0) << "org.freedesktop.DBus.Error.InvalidArgs"
        << "RigWidth";
    QTest::newRow("read-only field") << with(QStringLiteral("Revision"), QVariant::fromValue(qulonglong(7)))
                                     << "org.freedesktop.DBus.Error.PropertyReadOnly"
                                     << "Revision";
    QTest::newRow("a name of the connector")
        << with(QStringLiteral("ConnectorCount"), QVariant::fromValue(qint16(1)))
        << "org.freedesktop.DBus.Error.UnknownProperty"
        << "ConnectorCount";
}

void tst_rigbus_wholewrite::refusedWriteChangesNothing()
{
    QFETCH(QVariantMap, values);
    QFETCH(QString, error);
    QFETCH(QString, named);

    const auto before = m_rig.man->properties();
    const auto detailBefore = m_rig.man->detail();
    QVERIFY(before && detailBefore);
    RbResult<void> result;
    const auto seen = changesOf([&] {
        result = m_rig.man->setFields(values);
        return true;
    });
    QVERIFY(!result);
    QCOMPARE(result.error().name(), error);
    QVERIFY2(result.error().message().contains(QStringLiteral("'%1'").arg(named)),
             qPrintable(result.error().message()));
    QCOMPARE(seen, (QList<QPair<QString, QVariantMap>>{}));
    QCOMPARE(m_rig.man->Freq().value(), before->value(QStringLiteral("Freq")).toDouble());
    QVariantMap detailAfter = *m_rig.man->detail();
    QCOMPARE(detailAfter.value(QStringLiteral("RigMode")), detailBefore->value(QStringLiteral("RigMode")));
}

// The detail also reads and writes one field at a time, with the same checks, through the standard
// Properties interface, as gdbus does it.
void tst_rigbus_wholewrite::detailFieldsThroughProperties()
{
    const auto gdbus = [&](const QString &method, const QStringList &args) {
        QProcess process;
        process.setProcessEnvironment(m_bus->processEnvironment());
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral("gdbus"),
                      QStringList{QStringLiteral("call"), QStringLiteral("--session"),
                                  QStringLiteral("--dest"), Rigbus::serviceName(),
                                  QStringLiteral("--object-path"), m_rig.man->path(),
                                  QStringLiteral("--method"), method} +
                          args);
        process.waitForFinished(10000);
        return QStringList{QString::number(process.exitCode()),
                           QString::fromUtf8(process.readAll()).trimmed()};
    };
    const QString props = QStringLiteral("org.freedesktop.DBus.Properties.");
    QCOMPARE(gdbus(props + QStringLiteral("Set"),
                   {Rigbus::recordInterface(), QStringLiteral("RigMode"), QStringLiteral("<'PKTLSB'>")}),
             (QStringList{QStringLiteral("0"), QStringLiteral("()")}));
    QCOMPARE(gdbus(props + QStringLiteral("Get"), {Rigbus::recordInterface(), QStringLiteral("RigMode")}),
             (QStringList{QStringLiteral("0"), QStringLiteral("(<'PKTLSB'>,)")}));
    QVERIFY(gdbus(props + QStringLiteral("Set"),
                  {Rigbus::recordInterface(), QStringLiteral("Revision"), QStringLiteral("<uint64 1>")})
                .at(1)
                .contains(QStringLiteral("PropertyReadOnly")));
    QVERIFY(gdbus(props + QStringLiteral("Set"),
                  {Rigbus::recordInterface(), QStringLiteral("RigWidth"), QStringLiteral("<'wide'>")})
                .at(1)
                .contains(QStringLiteral("InvalidArgs")));
    // A field of the record is not one of the detail's.
    QVERIFY(gdbus(props + QStringLiteral("Get"), {Rigbus::recordInterface(), QStringLiteral("Freq")})
                .at(1)
                .contains(QStringLiteral("UnknownProperty")));
    // And the whole write itself, from a program nobody here wrote.
    QCOMPARE(gdbus(Rigbus::recordInterface() + QStringLiteral(".SetFields"),
                   {QStringLiteral("{'Freq': <28.5>, 'Band': <9>, 'RigWidth': <1800>}")}),
             (QStringList{QStringLiteral("0"), QStringLiteral("()")}));
    QCOMPARE(m_rig.man->Band().value(), 9);
    QCOMPARE(m_rig.man->Freq().value(), 28.5);
    QCOMPARE(m_rig.man->detail()->value(QStringLiteral("RigWidth")).toInt(), 1800);
}

// The record's own interface keeps its 59 properties, and its introspection stands as it was; the
// new interface is served beside it.
void tst_rigbus_wholewrite::peersOfTheRecordSeeNothingNew()
{
    const auto all = m_rig.man->properties();
    QVERIFY(all);
    QCOMPARE(all->size(), PropertyCount);
    QVERIFY(!all->contains(QStringLiteral("RigMode")));
    const QDBusReply<QString> xml = Rigbus::bus().call(QDBusMessage::createMethodCall(
        m_rig.man->service(), m_rig.man->path(), QStringLiteral("org.freedesktop.DBus.Introspectable"),
        QStringLiteral("Introspect")));
    QVERIFY(xml.isValid());
    const qsizetype man = xml.value().indexOf(QStringLiteral("<interface name=\"org.rigbus._RbMan\">"));
    const qsizetype manEnd = xml.value().indexOf(QStringLiteral("</interface>"), man);
    const qsizetype record =
        xml.value().indexOf(QStringLiteral("<interface name=\"org.rigbus.RbManRecord\">"));
    QVERIFY(man >= 0 && record > manEnd);
    QVERIFY(!xml.value().mid(man, manEnd - man).contains(QStringLiteral("SetFields")));
}

// A writer that alternates between two whole readings as fast as gdbus can, and a reader of the
// whole record: the reader sees one reading or the other, never parts of both.
void tst_rigbus_wholewrite::aFloodOfWholeWritesIsNeverSeenHalfDone()
{
    const QString call =
        QStringLiteral("gdbus call --session --dest %1 --object-path %2 --method %3.SetFields")
            .arg(Rigbus::serviceName(), m_rig.man->path(), Rigbus::recordInterface());
    QProcess writer;
    writer.setProcessEnvironment(m_bus->processEnvironment());
    // A group of its own, so that no gdbus of the loop outlives the test and writes into the next.
    writer.setChildProcessModifier([] { ::setpgid(0, 0); });
    writer.start(QStringLiteral("sh"),
                 {QStringLiteral("-c"),
                  QStringLiteral(
                      "while :; do %1 \"{'Freq': <14.074>, 'Mode': <1>, 'Band': <5>}\" >/dev/null || "
                      "exit 1; %1 \"{'Freq': <7.04>, 'Mode': <3>, 'Band': <3>}\" >/dev/null || exit 1; done")
                      .arg(call)});
    QVERIFY(writer.waitForStarted());
    int a = 0, b = 0, mixed = 0;
    QElapsedTimer clock;
    clock.start();
    while ((a < 20 || b < 20) && clock.elapsed() < 60000 && writer.state() == QProcess::Running) {
        const auto all = m_rig.man->properties();
        QVERIFY(all);
        const double freq = all->value(QStringLiteral("Freq")).toDouble();
        const int mode = all->value(QStringLiteral("Mode")).toInt();
        const int band = all->value(QStringLiteral("Band")).toInt();
        if (freq == 14.074 && mode == 1 && band == 5)
            ++a;
        else if (freq == 7.04 && mode == 3 && band == 3)
            ++b;
        else if (freq == 14.074 || freq == 7.04)
            ++mixed;
    }
    ::kill(-pid_t(writer.processId()), SIGKILL);
    writer.waitForFinished();
    QCOMPARE(mixed, 0);
    QVERIFY2(a >= 20 && b >= 20,
             qPrintable(QStringLiteral("saw %1 and %2 of the two readings").arg(a).arg(b)));
}

void tst_rigbus_wholewrite::readsNeverGoBackInTime_data()
{
    QTest::addColumn<bool>("readerWrites");
    QTest::newRow("another client writes") << false;
    QTest::newRow("the reader writes too") << true;
}

// Writes of a rising frequency, many under way at once, while a reader follows the record and keeps
// reading it: whatever the reader meets, signal or answer, never goes back, so no answer overtook a
// write before it, nor what that write announced.
void tst_rigbus_wholewrite::readsNeverGoBackInTime()
{
    QFETCH(bool, readerWrites);
    QDBusConnection writer =
        readerWrites ? Rigbus::bus()
                     : QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("writer"));
    QVERIFY(writer.isConnected());
    FreqTimeline reader(Rigbus::bus(), m_rig.man->service(), m_rig.man->path());
    QVERIFY(reader.follow());
    // Signals of one sender come in order: whatever came before this one is older than the test.
    QVERIFY(m_rig.man->putFreq(1.0));
    QTRY_VERIFY(reader.seen.contains(1.0));
    reader.seen.clear();

    constexpr int Writes = 3000;
    constexpr int WritesInFlight = 50;
    int sent = 0, done = 0, refused = 0;
    // The writes' watchers go with this function, so none can call back into its locals after it.
    QObject writes;
    std::function<void()> writeNext = [&] {
        ++sent;
        QDBusMessage set = QDBusMessage::createMethodCall(m_rig.man->service(), m_rig.man->path(),
                                                          QStringLiteral("org.freedesktop.DBus.Properties"),
                                                          QStringLiteral("Set"));
        set << Rigbus::manInterface() << QStringLiteral("Freq")
            << QVariant::fromValue(QDBusVariant(1.0 + sent * 0.001));
        if (readerWrites)
            reader.ownWrite = 1.0 + sent * 0.001;
        auto *watcher = new QDBusPendingCallWatcher(writer.asyncCall(set), &writes);
        if (readerWrites)
            reader.read(); // right behind its own write
        connect(watcher, &QDBusPendingCallWatcher::finished, &writes, [&](QDBusPendingCallWatcher *w) {
            w->deleteLater();
            ++done;
            refused += w->isError() ? 1 : 0;
            if (sent < Writes)
                writeNext();
        });
    };
    reader.startReading(4);
    for (int i = 0; i < WritesInFlight; ++i)
        writeNext();
    const bool finished = QTest::qWaitFor([&] { return done == Writes; }, 60000);
    reader.stopReading();
    QVERIFY2(finished, qPrintable(QStringLiteral("%1 of %2 writes answered").arg(done).arg(Writes)));
    QCOMPARE(refused, 0);
    QCOMPARE(reader.failures, 0);
    const double last = 1.0 + Writes * 0.001;
    QTRY_VERIFY_WITH_TIMEOUT(!reader.seen.isEmpty() && qFuzzyCompare(reader.seen.constLast(), last), 10000);
    if (!readerWrites)
        QDBusConnection::disconnectFromBus(QStringLiteral("writer"));

    for (qsizetype i = 1; i < reader.seen.size(); ++i) {
        QVERIFY2(reader.seen.at(i) >= reader.seen.at(i - 1),
                 qPrintable(QStringLiteral("after %1 the reader met %2 (item %3 of %4)")
                                .arg(reader.seen.at(i - 1))
                                .arg(reader.seen.at(i))
                                .arg(i)
                                .arg(reader.seen.size())));
    }
    QVERIFY2(reader.olderThanOwnWrite.isEmpty(),
             qPrintable(QStringLiteral("%1 answers older than the reader's own write, such as %2")
                            .arg(reader.olderThanOwnWrite.size())
                            .arg(reader.olderThanOwnWrite.value(0))));
    // The reads really went on among the writes.
    QVERIFY2(reader.answers >= 100, qPrintable(QStringLiteral("only %1 reads answered").arg(reader.answers)));
}

// Every client may map the count of change signals, and none can change it: a client that could
// would make the others take a stale copy for the record.
void tst_rigbus_wholewrite::theSignalCountIsSharedForReadingOnly()
{
    const QDBusMessage answer = Rigbus::bus().call(QDBusMessage::createMethodCall(
        m_rig.man->service(), m_rig.man->path(), Rigbus::recordInterface(), QStringLiteral("SignalCount")));
    QCOMPARE(answer.type(), QDBusMessage::ReplyMessage);
    QCOMPARE(answer.signature(), QStringLiteral("hu"));
    const int fd = answer.arguments().at(0).value<QDBusUnixFileDescriptor>().fileDescriptor();
    QString why;
    const auto count = ChangeCounterView::map(fd, &why);
    QVERIFY2(count, qPrintable(why));
    const quint32 start = answer.arguments().at(1).toUInt();
    QCOMPARE(count->value(), start);

    // One for each interface a write changes, counted by the time the write is answered.
    QVERIFY(m_rig.man->setFields({{QStringLiteral("Freq"), 3.573}, {QStringLiteral("RigWidth"), i32(2700)}}));
    QCOMPARE(count->value(), start + 2);
    QVERIFY(m_rig.man->setFields({{QStringLiteral("Freq"), 3.573}, {QStringLiteral("RigWidth"), i32(2700)}}));
    QCOMPARE(count->value(), start + 2);
    QVERIFY(m_rig.man->putlData2(++m_marker));
    QCOMPARE(count->value(), start + 3);

    QCOMPARE(mmap(nullptr, 4, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0), MAP_FAILED);
    QCOMPARE(errno, EPERM);
    const quint32 zero = 0;
    QCOMPARE(pwrite(fd, &zero, sizeof zero, 0), ssize_t(-1));
    QCOMPARE(errno, EPERM);
    QCOMPARE(ftruncate(fd, 0), -1);
    QCOMPARE(errno, EPERM);
    QCOMPARE(count->value(), start + 3);
}

QTEST_GUILESS_MAIN(tst_rigbus_wholewrite)
#include "tst_rigbus_wholewrite.moc"
