// SPDX-License-Identifier: GPL-3.0-or-later
// A program's hold on Rigbus, as the bridges and the panel use it: the copy of the record follows
// every change and reads what another program wrote just before; news of fields not followed is
// stepped over; Rigbus killed is noticed and a Rigbus back is taken again, by the session itself or
// when another program starts one; letting go waits for a call under way; a Rigbus that cannot be
// reached is told once however often it is tried.
#include "BusTest.h"
#include "RbConnector.h"
#include "RbMan.h"
#include "RigbusSession.h"
#include "StopProcess.h"

#include <QLoggingCategory>
#include <QProcess>
#include <QSignalSpy>
#include <QtTest>
#include <csignal>

using namespace BusTest;

Q_LOGGING_CATEGORY(lcSessionTest, "tarn.test.session", QtDebugMsg)

namespace {

// The session's lines in lcSessionTest, by type.
struct LogLines
{
    static inline QStringList warnings;
    static inline QStringList debugs;
    static inline QtMessageHandler previous = nullptr;

    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        if (context.category && QLatin1String(context.category) == QLatin1String("tarn.test.session")) {
            if (type == QtWarningMsg)
                warnings << text;
            else if (type == QtDebugMsg)
                debugs << text;
        }
        previous(type, context, text);
    }
};

RigbusSession::Options options(bool retries)
{
    RigbusSession::Options options;
    options.callTimeoutMs = 5000;
    options.attachTimeoutMs = 10000;
    options.reattachTimeoutMs = 5000;
    options.firstRetryMs = 50;
    options.maxRetryMs = 200;
    options.retries = retries;
    options.log = lcSessionTest;
    return options;
}

// Writes one property of the record through gdbus, a client in a process of its own, and returns
// once Rigbus has answered it.
bool gdbusSet(const PrivateBus &bus, const QString &path, const QString &name, const QString &gvariant)
{
    QProcess gdbus;
    gdbus.setProcessEnvironment(bus.processEnvironment());
    gdbus.start(QStringLiteral("gdbus"),
                {QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"),
                 Rigbus::serviceName(), QStringLiteral("--object-path"), path, QStringLiteral("--method"),
                 QStringLiteral("org.freedesktop.DBus.Properties.Set"), Rigbus::manInterface(), name,
                 QStringLiteral("<%1>").arg(gvariant)});
    if (!gdbus.waitForFinished(10000) || gdbus.exitCode() != 0) {
        qWarning().noquote() << "gdbus:" << gdbus.readAllStandardError();
        return false;
    }
    return true;
}

bool killServer()
{
    const uint pid = serverPid();
    return pid > 0 && ::kill(pid_t(pid), SIGKILL) == 0;
}

} // namespace

class tst_rigbus_session : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("gdbus")).isEmpty())
            QFAIL("gdbus (libglib2.0-bin) is needed; tools/bootstrap installs it");
        m_bus = std::make_unique<PrivateBus>();
        QVERIFY2(m_bus->start(), qPrintable(m_bus->errorString()));
        m_bus->useAsSessionBus();
        // QtDBus delivers the signals of the session bus once the event loop has first run, as it
        // has in a program long before it reads: run it once. Its timers go in the order they
        // were started, so the one that opens delivery goes before this one.
        QVERIFY(Rigbus::bus().isConnected());
        QEventLoop loop;
        QTimer::singleShot(0, &loop, &QEventLoop::quit);
        loop.exec();
        LogLines::previous = qInstallMessageHandler(LogLines::handler);
    }

    void cleanupTestCase() { qInstallMessageHandler(LogLines::previous); }

    void init()
    {
        LogLines::warnings.clear();
        LogLines::debugs.clear();
    }

    // A write by another program is in the copy as soon as the write has been answered: one sync,
    // no turn of the event loop.
    void theCopyReadsWhatAnotherProgramJustWrote()
    {
        RigbusSession session(Rigbus::bus(), options(true));
        session.follow({Rigbus::manInterface()});
        QVERIFY(session.attach());
        QVERIFY(session.recordReady());
        QCOMPARE(session.record().size(), 59);
        for (int i = 1; i <= 10; ++i) {
            const double mhz = 14.0 + i / 1000.0;
            QVERIFY(gdbusSet(*m_bus, session.path(), QStringLiteral("Freq"), QString::number(mhz)));
            QVERIFY(session.sync(5000));
            QCOMPARE(session.record().value(QStringLiteral("Freq")).toDouble(), mhz);
        }
        // And the program hears of it once the loop turns. What it has to tell of the reads above
        // goes first: it names Band too, and may be told before the new Band has come.
        QSignalSpy changed(&session, &RigbusSession::recordChanged);
        QTRY_VERIFY(!changed.isEmpty());
        changed.clear();
        QVERIFY(gdbusSet(*m_bus, session.path(), QStringLiteral("Band"), QStringLiteral("int32 7")));
        QTRY_VERIFY(!changed.isEmpty());
        QVERIFY(changed.last().at(0).toStringList().contains(QStringLiteral("Band")));
        QCOMPARE(session.record().value(QStringLiteral("Band")).toInt(), 7);
    }

    // Rigbus's shared count of its signals shows whether the copy is current. Then sync() needs no
    // round trip and answers even with the bus stopped; behind it, the bus must be asked.
    void aCopyKnownCurrentNeedsNoBus()
    {
        RigbusSession session(Rigbus::bus(), options(true));
        session.follow({Rigbus::manInterface()}, {QStringLiteral("Band")});
        QVERIFY(session.attach());
        QVERIFY(session.knowsSignalCount());
        // News of a field not followed counts too: until it is in, the copy is behind.
        QVERIFY(gdbusSet(*m_bus, session.path(), QStringLiteral("SMeter"), QStringLiteral("int32 13")));
        {
            const StopProcess::Stopped frozen(m_bus->daemonPid());
            QVERIFY(frozen.ok());
            QVERIFY(!session.sync(300));
        }
        QVERIFY(session.sync(5000));
        {
            const StopProcess::Stopped frozen(m_bus->daemonPid());
            QVERIFY(frozen.ok());
            QVERIFY(session.sync(300));
            QVERIFY(!session.sync(300, RigbusSession::Ask::Always));
        }
        QVERIFY(gdbusSet(*m_bus, session.path(), QStringLiteral("Band"), QStringLiteral("int32 5")));
        QVERIFY(session.sync(5000));
        QCOMPARE(session.record().value(QStringLiteral("Band")).toInt(), 5);
    }

    // A copy that missed a change is set straight by the next whole read, even when another field
    // is announced while that read is out: only the announced field keeps its news, and a busy
    // S-meter can never keep a quiet field stale for good.
    void aWholeReadSetsAQuietFieldStraightWhileAnotherIsAnnounced()
    {
        RigbusSession session(Rigbus::bus(), options(true));
        session.follow({Rigbus::manInterface()});
        QVERIFY(session.attach());
        QVERIFY(gdbusSet(*m_bus, session.path(), QStringLiteral("sData"), QStringLiteral("'before'")));
        QVERIFY(session.sync(5000));
        QCOMPARE(session.record().value(QStringLiteral("sData")).toString(), QStringLiteral("before"));

        // Deaf for one write: the copy is behind on sData, as after a change it never heard of.
        session.setListening(false);
        QVERIFY(gdbusSet(*m_bus, session.path(), QStringLiteral("sData"), QStringLiteral("'after'")));
        session.setListening(true);
        QVERIFY(session.isListening());
        QCOMPARE(session.record().value(QStringLiteral("sData")).toString(), QStringLiteral("before"));

        // News of another field, taken in only once the read below is out.
        QVERIFY(gdbusSet(*m_bus, session.path(), QStringLiteral("SMeter"), QStringLiteral("int32 21")));
        QVERIFY(session.requestRead());
        QTRY_COMPARE(session.record().value(QStringLiteral("SMeter")).toInt(), 21);
        QTRY_COMPARE(session.record().value(QStringLiteral("sData")).toString(), QStringLiteral("after"));
    }

    // The read that catches a signal gone astray, while the count says none did: nothing to tell,
    // and no answer fails it as it failed a whole read. Once Rigbus answers again, the program,
    // told the record could not be read, is told the whole of it.
    void aReadWhileCurrentOnlyAsksWhetherRigbusAnswers()
    {
        RigbusSession::Options shortWait = options(true);
        shortWait.callTimeoutMs = 300;
        RigbusSession session(Rigbus::bus(), shortWait);
        session.follow({Rigbus::manInterface()}, {QStringLiteral("Band"), QStringLiteral("PTT")});
        QVERIFY(session.attach());
        QVERIFY(session.knowsSignalCount());
        QSignalSpy changed(&session, &RigbusSession::recordChanged);
        QSignalSpy failed(&session, &RigbusSession::readFailed);
        QTRY_COMPARE(changed.size(), 1); // the whole read at attach
        changed.clear();
        // One read out at a time: the next can be asked only once the one before has been answered.
        const auto askAgain = [&] { return QTest::qWaitFor([&] { return session.requestRead(); }, 10000); };
        QVERIFY(session.requestRead());
        QVERIFY(askAgain());
        QVERIFY(askAgain());
        QCoreApplication::processEvents(); // whatever there were to tell, told
        QCOMPARE(changed.size(), 0);
        QCOMPARE(failed.size(), 0);

        const uint pid = serverPid();
        {
            const StopProcess::Stopped frozen(pid);
            QVERIFY(frozen.ok());
            QVERIFY(askAgain());
            QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 10000);
        }
        QCOMPARE(changed.size(), 0);
        QVERIFY(askAgain());
        QTRY_COMPARE_WITH_TIMEOUT(changed.size(), 1, 10000);
        QCOMPARE(changed.at(0).at(0).toStringList(),
                 (QStringList{QStringLiteral("Band"), QStringLiteral("PTT")}));
        QCOMPARE(failed.size(), 1);
        // Told whole once: the reads after it are pings again.
        QVERIFY(askAgain());
        QVERIFY(askAgain());
        QCoreApplication::processEvents();
        QCOMPARE(changed.size(), 1);
    }

    // The S-meter written all the time is none of a program that follows the band.
    void newsOfFieldsNotFollowedIsSteppedOver()
    {
        RigbusSession session(Rigbus::bus(), options(true));
        session.follow({Rigbus::manInterface()}, {QStringLiteral("Band")});
        QVERIFY(session.attach());
        QCOMPARE(session.record().keys(), QStringList{QStringLiteral("Band")});
        QSignalSpy changed(&session, &RigbusSession::recordChanged);
        QTRY_COMPARE(changed.size(), 1); // the whole read at attach
        changed.clear();
        QVERIFY(gdbusSet(*m_bus, session.path(), QStringLiteral("SMeter"), QStringLiteral("int32 9")));
        QVERIFY(gdbusSet(*m_bus, session.path(), QStringLiteral("Band"), QStringLiteral("int32 4")));
        QTRY_COMPARE(changed.size(), 1);
        QCOMPARE(changed.at(0).at(0).toStringList(), QStringList{QStringLiteral("Band")});
        QVERIFY(!session.record().contains(QStringLiteral("SMeter")));
    }

    void rigbusKilledAndBack_data()
    {
        QTest::addColumn<bool>("retries");
        QTest::newRow("the session starts a fresh Rigbus") << true;
        QTest::newRow("another program starts one") << false;
    }

    // Killed: told once, then taken again, with the whole record read from the new one.
    void rigbusKilledAndBack()
    {
        QFETCH(bool, retries);
        RigbusSession session(Rigbus::bus(), options(retries));
        session.follow({Rigbus::manInterface()});
        QSignalSpy attached(&session, &RigbusSession::attached);
        QSignalSpy detached(&session, &RigbusSession::detached);
        QVERIFY(session.attach());
        const QString first = session.owner();
        QVERIFY(gdbusSet(*m_bus, session.path(), QStringLiteral("Band"), QStringLiteral("int32 6")));

        QVERIFY(killServer());
        QTRY_COMPARE_WITH_TIMEOUT(detached.size(), 1, 10000);
        QCOMPARE(detached.at(0).at(0).toString(), QStringLiteral("Rigbus left the bus"));
        std::unique_ptr<RbConnector> other;
        if (!retries) {
            QVERIFY(!session.isAttached());
            // Started by someone else, as the panel's next start-up or a bridge would.
            auto connector = RbConnector::create(Rigbus::bus(), 10000);
            QVERIFY2(connector, qPrintable(connector.error().message()));
            other = std::move(*connector);
        }
        QTRY_COMPARE_WITH_TIMEOUT(attached.size(), 2, 10000);
        QVERIFY(session.isAttached());
        QVERIFY(session.owner() != first);
        QCOMPARE(session.owner(), serverOwner());
        // A fresh record: the old band is gone from the copy too.
        QCOMPARE(session.record().value(QStringLiteral("Band")).toInt(), 0);
        QVERIFY(gdbusSet(*m_bus, session.path(), QStringLiteral("Band"), QStringLiteral("int32 8")));
        QVERIFY(session.sync(5000));
        QCOMPARE(session.record().value(QStringLiteral("Band")).toInt(), 8);
        QCOMPARE(LogLines::warnings.filter(QStringLiteral("lost Rigbus")).size(), 1);
        QCOMPARE(detached.size(), 1);
    }

    // A program may learn that Rigbus is gone from inside a call that waits in a local event loop:
    // the proxy must outlive that call.
    void lettingGoWaitsForTheCallUnderWay()
    {
        RigbusSession session(Rigbus::bus(), options(true));
        QVERIFY(session.attach());
        QSignalSpy detached(&session, &RigbusSession::detached);
        bool attachedWithin = true;
        qsizetype detachedWithin = -1;
        // A call that learns of the loss, and runs the event loop, as a command's wait does.
        const auto band = session.call([&](RbMan &man) {
            session.lose(QStringLiteral("a call failed"));
            attachedWithin = session.isAttached();
            for (int i = 0; i < 5; ++i)
                QCoreApplication::processEvents();
            detachedWithin = detached.size();
            return man.Band(); // the proxy is still there to answer
        });
        QVERIFY2(band, qPrintable(band.error().message()));
        QVERIFY(!attachedWithin);
        QCOMPARE(detachedWithin, 0);
        QTRY_COMPARE(detached.size(), 1);
        QCOMPARE(detached.at(0).at(0).toString(), QStringLiteral("a call failed"));
        // Rigbus itself is fine: the session is back by itself.
        QTRY_VERIFY_WITH_TIMEOUT(session.isAttached(), 10000);
    }

    // Calls reach the RbMan only while the session holds one; before and after, they fail at once.
    void callsNeedAHold()
    {
        RigbusSession session(Rigbus::bus(), options(false));
        const auto before = session.call(&RbMan::Band);
        QVERIFY(!before);
        QCOMPARE(before.error().message(), QStringLiteral("Rigbus is not reachable"));
        QVERIFY(session.attach());
        QVERIFY(session.call(&RbMan::putBand, 9));
        QCOMPARE(session.call(&RbMan::Band).valueOr(-1), 9);
        session.stop();
        QVERIFY(!session.call(&RbMan::putBand, 3));
    }

    // A Rigbus that cannot start: tried again and again, more and more slowly, told once.
    void unreachableIsToldOnce()
    {
        PrivateBus broken(QStringLiteral("/bin/false"));
        QVERIFY2(broken.start(), qPrintable(broken.errorString()));
        const QString name = QStringLiteral("broken-bus");
        {
            const QDBusConnection bus = QDBusConnection::connectToBus(broken.address(), name);
            QVERIFY(bus.isConnected());
            RigbusSession session(bus, options(true));
            QVERIFY(!session.attach());
            QTRY_VERIFY_WITH_TIMEOUT(LogLines::debugs.filter(QStringLiteral("not reachable")).size() >= 3,
                                     20000);
            QCOMPARE(LogLines::warnings.filter(QStringLiteral("not reachable")).size(), 1);
            QVERIFY(!session.isAttached());
        }
        QDBusConnection::disconnectFromBus(name);
    }

private:
    std::unique_ptr<PrivateBus> m_bus;
};

QTEST_GUILESS_MAIN(tst_rigbus_session)
#include "tst_rigbus_session.moc"
