// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Backoff.h"
#include "ChangeCounter.h"
#include "RbMan.h"
#include "RbResult.h"
#include "RigbusHold.h"

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>
#include <TroubleNotice.h>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

class QDBusMessage;
class QDBusPendingCallWatcher;
class QLoggingCategory;

// Where Rigbus's change signals land: an object of its own, so that taking in the signals that are
// waiting (sync(), reread()) delivers nothing else that was queued for the session.
class RigbusSessionInbox : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
signals:
    void message(const QDBusMessage &message);
public slots:
    void take(const QDBusMessage &message) { emit this->message(message); }
};

// A program's hold on Rigbus: one connector and the shared RbMan it hands out (a RigbusHold). The
// program reaches the RbMan only through call().
//
// The session takes them at attach(), lets go when Rigbus leaves the bus, another Rigbus takes
// the name, or the program reports a failed call (lose()), and takes them again: at once from a
// Rigbus that takes the name, otherwise after a delay that doubles up to a ceiling. Each trouble
// is logged once, in the program's own category, until it is over.
//
// Following (follow()): a local copy of the record, kept up from the PropertiesChanged that Rigbus
// sends for every change it makes, read whole at each attach and whenever a change comes without
// its value. Only the Rigbus attached to is listened to.
//
// All of it runs on the thread that made the session.
class RigbusSession : public QObject
{
    Q_OBJECT
public:
    using LogCategory = const QLoggingCategory &(*)();
    struct Options
    {
        int callTimeoutMs = 2000;     // for the calls of the RbMan, and the session's own reads
        int attachTimeoutMs = 5000;   // the first attach: D-Bus may have to start Rigbus
        int reattachTimeoutMs = 1000; // later ones hold the program up for no longer than this
        int firstRetryMs = 1000;
        int maxRetryMs = 30000;
        // Whether a lost or failed attach is tried again on a timer, which may start Rigbus through
        // D-Bus activation. Without it the session comes back only when a Rigbus takes the name.
        bool retries = true;
        LogCategory log = nullptr; // where trouble is told; nothing when null

        // A program that waits for Rigbus, started or not, no longer than for any call.
        static Options sameWait(int callTimeoutMs, int firstRetryMs, int maxRetryMs, LogCategory log)
        {
            Options options;
            options.callTimeoutMs = options.attachTimeoutMs = options.reattachTimeoutMs = callTimeoutMs;
            options.firstRetryMs = firstRetryMs;
            options.maxRetryMs = maxRetryMs;
            options.log = log;
            return options;
        }
    };

    RigbusSession(const QDBusConnection &bus, const Options &options, QObject *parent = nullptr);
    ~RigbusSession() override;

    RigbusSession(const RigbusSession &) = delete;
    RigbusSession &operator=(const RigbusSession &) = delete;

    // Takes a fresh connector and RbMan now, even when attached already: the new pair is taken
    // before the old one goes, so the shared record lives on across the swap. False (with the
    // reason) when Rigbus could not be reached; the old pair, if any, is kept, and a retry is
    // planned when the session was not attached.
    // timeoutMs: how long to wait for Rigbus (-1: the options' attach or reattach time).
    bool attach(QString *error = nullptr, int timeoutMs = -1);
    // Lets go for good: no retries, no signals.
    void stop();
    // A call of the program's failed in a way that means Rigbus is gone: let go, and retry. Safe
    // from inside a call of the RbMan (one that waits in a local event loop): the letting go then
    // waits until that call has returned.
    void lose(const QString &why);

    // Attached, and no lose() on its way: calls are worth making.
    bool isAttached() const { return m_rig.man && !m_losing; }
    // The unique bus name of the Rigbus attached to, and the path of its RbMan.
    QString owner() const { return m_owner; }
    QString path() const { return m_path; }
    QDBusConnection connection() const { return m_bus; }
    int callTimeout() const { return m_options.callTimeoutMs; }

    // --- Calls on the RbMan ---
    // One member of the RbMan: call(&RbMan::SetOK), call(&RbMan::setFields, values). The RbMan
    // still answers while a lose() is on its way, for the events and calls already under way; while
    // detached the call fails at once. A call is counted while it runs: a command waits in a local
    // event loop, which may deliver the news that ends the session, and the RbMan is let go only
    // once every such call has returned.
    template <typename R, typename... Params, typename... Args>
    RbResult<R> call(RbResult<R> (RbMan::*member)(Params...), Args &&...args)
    {
        return call([&](RbMan &man) { return (man.*member)(std::forward<Args>(args)...); });
    }
    template <typename R, typename... Params, typename... Args>
    RbResult<R> call(RbResult<R> (RbMan::*member)(Params...) const, Args &&...args)
    {
        return call([&](RbMan &man) { return (man.*member)(std::forward<Args>(args)...); });
    }
    // Any work on the RbMan that hands back an RbResult, counted as one call.
    template <typename Work> auto call(Work &&work) -> decltype(work(std::declval<RbMan &>()))
    {
        using Result = decltype(work(std::declval<RbMan &>()));
        if (!m_rig.man)
            return Result(notAttached());
        const CallUnderWay underWay(m_callDepth);
        return work(*m_rig.man);
    }

    // --- Following the record ---
    // The interfaces of the record to follow (Rigbus::manInterface(), Rigbus::recordInterface()),
    // and the fields of them to keep (all when empty); set before attach(). News of other fields
    // is stepped over as if it had not come: another client may write the S-meter thousands of
    // times a second.
    void follow(const QStringList &interfaces, const QStringList &fields = {});
    // Whether announced changes are listened to (the default while following). Tests turn it off
    // to see the reads follow alone.
    void setListening(bool on);
    bool isListening() const { return m_subscribed; }
    // The record as known here: property name to plain value.
    const QVariantMap &record() const { return m_record; }
    // Whether the copy is the record's: false until it was read, and while a change told without
    // its value waits for the next read.
    bool recordReady() const { return m_ready; }
    // Takes in every change Rigbus announced before now: one round trip to the bus daemon, whose
    // answer comes in behind every signal it had for us. A program that wrote to Rigbus and then
    // asks this one reads what it wrote. (QtDBus holds back the signals of the session bus until
    // the program's event loop has first run: sync() keeps this promise from then on.)
    // No round trip while Rigbus's shared count of its signals says all of them are in already,
    // unless the bus is to be asked anyway: a program about to send a request learns so whether
    // the bus answers at all.
    enum class Ask { WhenBehind, Always };
    bool sync(int timeoutMs, Ask ask = Ask::WhenBehind);
    // sync() without waiting, for a program that serves others meanwhile: `done` is called with
    // true once every change announced before now is in (at once, from inside this call, when the
    // shared count says so), or with false when the bus did not answer within timeoutMs. It is
    // never called once `context` is gone.
    void syncThen(int timeoutMs, Ask ask, QObject *context, std::function<void(bool)> done);
    // Whether sync() can tell from Rigbus's shared count that nothing is on its way.
    bool knowsSignalCount() const { return m_signalCount != nullptr; }
    // Reads the whole record now, waiting at most the call time-out.
    bool reread(QString *error = nullptr);
    // Asks for the whole record without waiting; false while such a read is out already. Its
    // answer is taken for every field but those announced meanwhile: for them the answer may be
    // older than the change, and the change is news enough. The others it may set straight, however
    // busy Rigbus keeps announcing the rest.
    // While Rigbus's shared count says the copy holds every change (and no read failed since the
    // last whole one), only a Ping goes out: an answer says the copy is the record, nothing is told;
    // no answer in time fails as the read would have.
    bool requestRead();

signals:
    // A fresh RbMan: write what the program holds, listen again.
    void attached();
    // The RbMan has gone (the reason says why): calls on it are over.
    void detached(const QString &why);
    // Some fields of the copy changed, told on a later turn of the event loop, once for a burst.
    // A whole read names every field.
    void recordChanged(const QStringList &names);
    // A read of the whole record failed; the copy stays as it was.
    void readFailed(const QString &why);

private:
    class CallUnderWay
    {
    public:
        explicit CallUnderWay(int &depth) : m_depth(depth) { ++m_depth; }
        ~CallUnderWay() { --m_depth; }
        CallUnderWay(const CallUnderWay &) = delete;
        CallUnderWay &operator=(const CallUnderWay &) = delete;

    private:
        int &m_depth;
    };
    static QDBusError notAttached();

    void onPropertiesChanged(const QDBusMessage &message);
    // Whether the copy holds every change announced, by the shared count, without asking anyone.
    bool isCurrent(Ask ask) const;
    bool take(RigbusHold rig, QString *error);
    void release(const QString &why);
    void scheduleRetry();
    void retry();
    void ownerChanged(const QString &newOwner);
    void subscribe(bool on);
    void watchSignalCount();
    // The answer's fields into the record, but those named in `skip`.
    bool applyGetAll(const QString &interface, const QDBusMessage &answer, QString *error,
                     const QSet<QString> &skip = {});
    // requestRead()'s two ways: GetAll of each followed interface, or a Ping while the copy is current.
    void readAll();
    void probe();
    void readAnswered();
    void failRead(const QString &why);
    void touched(const QStringList &names);
    void tell();
    void logTrouble(const QString &text);
    void logInfo(const QString &text);

    QDBusConnection m_bus;
    Options m_options;
    Backoff m_backoff;
    QTimer m_retry;
    QDBusServiceWatcher m_watcher;
    RigbusHold m_rig;
    QString m_owner;
    QString m_path;
    QString m_nextOwner; // a Rigbus that took the name: the next attach goes to it
    int m_callDepth = 0;
    bool m_losing = false;
    bool m_stopped = false;
    bool m_everAttached = false;
    TroubleNotice m_trouble;

    QStringList m_interfaces;
    QSet<QString> m_fields;
    RigbusSessionInbox m_inbox;
    bool m_subscribed = false;
    bool m_listening = true;
    QVariantMap m_record;
    bool m_ready = false;
    bool m_failed = false; // a read failed since the record was last read whole
    QSet<QString> m_untold;
    QTimer m_tell;
    QTimer m_reread; // a change told without its value: read the whole record on the next turn
    // The reads asked without waiting, one per followed interface, and the fields announced since
    // they were asked.
    std::vector<std::unique_ptr<QDBusPendingCallWatcher>> m_reads;
    int m_readsLeft = 0;
    QSet<QString> m_announcedDuringRead;
    quint64 m_announcements = 0;
    // Rigbus's count of the change signals it sent, and how many of them were taken in here; null
    // while not listening, or where Rigbus cannot share it.
    std::unique_ptr<ChangeCounterView> m_signalCount;
    quint32 m_signalsTaken = 0;
};
