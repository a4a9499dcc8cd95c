// SPDX-License-Identifier: GPL-3.0-or-later
// The order of the rig's news as the panel's band source hands it on: older
// poll answers never overwrite newer announcements, a fresh read makes older
// polls void, a value announced as unknown is read at once, and a flood of
// news about other fields drops no poll. Rigbus is a small stand-in on a
// private bus whose poll answers the test lets go when it chooses.
#include "BandTest.h"

#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QMutex>
#include <QThread>
#include <atomic>

using namespace BandTest;

namespace {

const QString ManPath = QStringLiteral("/RbMan/1");
const QString ConnectorPath = QStringLiteral("/RbConnector/1");
const QString Properties = QStringLiteral("org.freedesktop.DBus.Properties");

// Rigbus as far as the band source sees it: a connector, the record's
// Band, PTT, CAT and Freq, PropertiesChanged. It answers on a thread of its
// own, so that a blocking read of the panel's thread gets its answer.
class StandInRigbus : public QDBusVirtualObject
{
public:
    explicit StandInRigbus(const QDBusConnection &bus) : m_bus(bus) {}

    QString introspect(const QString &) const override { return {}; }

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        const QString member = message.member();
        if (member == QLatin1String("CreateInstance"))
            connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(ConnectorPath))));
        else if (member == QLatin1String("RbMan"))
            connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(ManPath))));
        else if (member == QLatin1String("GetAll"))
            getAll(message, connection);
        else
            connection.send(message.createReply());
        return true;
    }

    // The next GetAll is answered with the record as it is then, but only
    // when the test lets it go; later ones are answered at once.
    void holdNextRead()
    {
        QMutexLocker lock(&m_mutex);
        m_holdNext = true;
    }
    // Before its answer to the next GetAll, so many announcements of
    // SMeter, as another client writing it all the time makes.
    void floodBeforeNextAnswer(int count)
    {
        QMutexLocker lock(&m_mutex);
        m_flood = count;
    }
    bool holding()
    {
        QMutexLocker lock(&m_mutex);
        return !m_held.isEmpty();
    }
    void releaseHeld()
    {
        QMutexLocker lock(&m_mutex);
        for (const QDBusMessage &reply : std::as_const(m_held))
            m_bus.send(reply);
        m_held.clear();
    }

    // Writes a field of the record and announces it, as Rigbus does.
    void write(const QString &name, const QVariant &value)
    {
        store(name, value);
        announce({{name, value}}, {});
    }
    // Writes it without a word, as if the announcement went astray.
    void store(const QString &name, const QVariant &value)
    {
        QMutexLocker lock(&m_mutex);
        m_record.insert(name, value);
    }
    void announce(const QVariantMap &changed, const QStringList &invalidated)
    {
        QDBusMessage signal =
            QDBusMessage::createSignal(ManPath, Properties, QStringLiteral("PropertiesChanged"));
        signal << Rigbus::manInterface() << changed << invalidated;
        m_bus.send(signal);
    }

    std::atomic<int> reads{0};

private:
    void getAll(const QDBusMessage &message, const QDBusConnection &connection)
    {
        ++reads;
        QMutexLocker lock(&m_mutex);
        for (int i = std::exchange(m_flood, 0); i > 0; --i)
            announce({{QStringLiteral("SMeter"), qint32(i % 30)}}, {});
        const QDBusMessage reply = message.createReply(QVariant::fromValue(m_record));
        if (std::exchange(m_holdNext, false))
            m_held << reply;
        else
            connection.send(reply);
    }

    QDBusConnection m_bus;
    QMutex m_mutex;
    QVariantMap m_record{{QStringLiteral("Band"), qint32(3)},
                         {QStringLiteral("PTT"), qint32(0)},
                         {QStringLiteral("CAT"), qint32(1)},
                         {QStringLiteral("Freq"), 7.074},
                         {QStringLiteral("SMeter"), qint32(0)}};
    bool m_holdNext = false;
    int m_flood = 0;
    QList<QDBusMessage> m_held;
};

// One field of each reading handed on, in order: "band 3", "ptt ?".
QString field(const RigReading::Field &f, const char *name)
{
    if (!f.present)
        return {};
    return QStringLiteral("%1 %2").arg(QLatin1String(name),
                                       f.value ? QString::number(*f.value) : QStringLiteral("?"));
}

} // namespace

class TestBandSource : public QObject
{
    Q_OBJECT

    std::unique_ptr<PrivateBus> m_bus;
    QThread m_thread;
    std::unique_ptr<StandInRigbus> m_rigbus;
    std::unique_ptr<RigbusBandSource> m_source;
    QStringList m_told; // "band 3", "ptt 1", ... in the order handed on

    // Lets the event loop run until the stand-in has had `reads` reads and
    // their answers, if not held, have come back.
    bool readsCome(int reads)
    {
        return QTest::qWaitFor([&] { return m_rigbus->reads >= reads; }, 10000);
    }
    // Everything the stand-in sent so far, and every call the source made
    // before, has arrived and been handed on: the stand-in answers a call
    // after all it sent before it, and handles calls in the order they come.
    void settle()
    {
        const QDBusMessage ping = QDBusMessage::createMethodCall(
            Rigbus::serviceName(), ManPath, QStringLiteral("org.tarn.Test"), QStringLiteral("Ping"));
        QVERIFY(Rigbus::bus().call(ping).type() == QDBusMessage::ReplyMessage);
        // Answers, then the source's own hand-over on the next turn of the loop.
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }

private slots:
    void initTestCase()
    {
        m_bus = std::make_unique<PrivateBus>();
        QVERIFY(startBus(*m_bus, QStringLiteral("band-source-test")));
        QDBusConnection rigbus = QDBusConnection::connectToBus(m_bus->address(), QStringLiteral("stand-in"));
        QVERIFY(rigbus.isConnected());
        m_rigbus = std::make_unique<StandInRigbus>(rigbus);
        QVERIFY(rigbus.registerVirtualObject(QStringLiteral("/"), m_rigbus.get(), QDBusConnection::SubPath));
        m_thread.start();
        m_rigbus->moveToThread(&m_thread);
        QVERIFY(rigbus.registerService(Rigbus::serviceName()));
    }

    void cleanupTestCase()
    {
        m_source.reset();
        QDBusConnection(QStringLiteral("stand-in")).unregisterObject(QStringLiteral("/"));
        m_thread.quit();
        m_thread.wait();
        m_rigbus.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("stand-in"));
        endBus(QStringLiteral("band-source-test"));
        m_bus.reset();
    }

    void init()
    {
        m_told.clear();
        m_source = std::make_unique<RigbusBandSource>(Rigbus::bus());
        m_source->setHandlers(
            [this](const RigReading &r) {
                for (const QString &f : {field(r.band, "band"), field(r.ptt, "ptt"), field(r.cat, "cat")})
                    if (!f.isEmpty())
                        m_told << f;
            },
            [](BandSource::Link) {});
        QString error;
        QVERIFY2(m_source->bind(&error), qPrintable(error));
        m_rigbus->write(QStringLiteral("Band"), qint32(3));
        m_rigbus->write(QStringLiteral("PTT"), qint32(0));
        settle();
        m_told.clear();
    }

    void cleanup()
    {
        m_rigbus->releaseHeld();
        m_source.reset();
    }

    // A poll asked before the key-up and answered after its announcement
    // would say the rig receives while it transmits.
    void olderAnswerNeverOverwritesNewerNews()
    {
        const int before = m_rigbus->reads;
        m_rigbus->holdNextRead();
        QVERIFY(m_source->requestReading());
        QVERIFY(readsCome(before + 1));
        QVERIFY(m_rigbus->holding());
        m_rigbus->write(QStringLiteral("PTT"), qint32(1));
        m_rigbus->releaseHeld();
        settle();
        QTRY_VERIFY(m_told.contains(QStringLiteral("ptt 1")));
        settle();
        QCOMPARE(m_told.mid(m_told.lastIndexOf(QStringLiteral("ptt 1"))).filter(QStringLiteral("ptt")),
                 QStringList{"ptt 1"});
    }

    // The click's own read is newer than a poll that was out before it.
    void freshReadVoidsAPollAlreadyOut()
    {
        const int before = m_rigbus->reads;
        m_rigbus->holdNextRead();
        QVERIFY(m_source->requestReading());
        QVERIFY(readsCome(before + 1));
        // Only a read finds this one.
        m_rigbus->store(QStringLiteral("Band"), qint32(5));
        const RigReading now = m_source->readNow();
        QCOMPARE(now.band.value, std::optional<qint32>(5));
        m_rigbus->releaseHeld(); // still holding Band 3
        settle();
        settle();
        QVERIFY2(!m_told.contains(QStringLiteral("band 3")), qPrintable(m_told.join(QLatin1String(", "))));
        // The fresh read itself is handed on, so that the panel hears it like any other news.
        QVERIFY2(m_told.contains(QStringLiteral("band 5")), qPrintable(m_told.join(QLatin1String(", "))));
    }

    void unknownValueIsReadAtOnce_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("read");
        QTest::newRow("Band") << "Band" << true;
        QTest::newRow("PTT") << "PTT" << true;
        QTest::newRow("CAT") << "CAT" << true;
        QTest::newRow("SMeter: none of the panel's") << "SMeter" << false;
    }

    void unknownValueIsReadAtOnce()
    {
        QFETCH(QString, name);
        QFETCH(bool, read);
        // One poll first, so that the next ones are those a listening source may skip.
        const int before = m_rigbus->reads;
        QVERIFY(m_source->requestReading());
        QVERIFY(readsCome(before + 1));
        settle();
        m_rigbus->announce({}, {name});
        settle();
        if (read)
            QVERIFY(readsCome(before + 2));
        settle();
        QCOMPARE(m_rigbus->reads.load(), before + (read ? 2 : 1));
    }

    // Another client writing the S-meter all the time drops no poll answer.
    void floodOfOtherNewsDropsNoPoll()
    {
        m_rigbus->write(QStringLiteral("Band"), qint32(5));
        settle();
        m_told.clear();
        m_rigbus->floodBeforeNextAnswer(50);
        QVERIFY(m_source->requestReading());
        QTRY_VERIFY2(m_told.contains(QStringLiteral("band 5")), qPrintable(m_told.join(QLatin1String(", "))));
    }
};

TARN_PANEL_TEST_MAIN(TestBandSource)
#include "tst_band_source.moc"
