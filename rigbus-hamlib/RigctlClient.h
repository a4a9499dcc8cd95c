// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "HamlibTables.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTcpSocket>
#include <QTimer>
#include <deque>
#include <functional>
#include <optional>

// One line of rigctld's extended protocol. Only the factories below build commands, from typed
// values, so that nothing a Rigbus client stores can ever become protocol text of its own.
class RigctlCommand
{
public:
    enum class Func { Rit, Xit, Tuner, Lock };
    enum class VfoOp { Copy, FromVfo, Up, Down, Tune };

    static RigctlCommand checkVfo();
    static RigctlCommand dumpCaps();
    static RigctlCommand getFreq();
    static RigctlCommand setFreq(qint64 hz);
    static RigctlCommand getMode();
    static RigctlCommand setMode(const HamlibTables::HamlibMode &mode);
    static RigctlCommand getVfo();
    // One VFO's frequency, mode, passband and split in one answer: a reading of one moment.
    static RigctlCommand getVfoInfo(int rblVfo);
    static RigctlCommand setVfo(int rblVfo);
    static RigctlCommand getSplitVfo();
    static RigctlCommand setSplitVfo(bool split, int txRblVfo);
    static RigctlCommand getSplitFreq();
    static RigctlCommand setSplitFreq(qint64 hz);
    static RigctlCommand getPtt();
    static RigctlCommand setPtt(bool transmit);
    static RigctlCommand getStrength();
    static RigctlCommand getMem();
    static RigctlCommand setMem(int channel);
    static RigctlCommand getRit();
    static RigctlCommand setRit(int hz);
    static RigctlCommand getXit();
    static RigctlCommand setXit(int hz);
    static RigctlCommand getFunc(Func func);
    static RigctlCommand setFunc(Func func, bool on);
    static RigctlCommand getRptrShift();
    static RigctlCommand setRptrShift(int rblRpt);
    static RigctlCommand getRptrOffs();
    static RigctlCommand setRptrOffs(int hz);
    static RigctlCommand vfoOp(VfoOp op);

    const QString &name() const { return m_name; }
    const QStringList &args() const { return m_args; }
    // What goes on the wire, with rigctld's VFO argument when it runs in VFO mode (-o).
    QByteArray line(bool vfoMode) const;
    // The command as a person would type it, for log lines.
    QString text() const;
    // False when an argument could break out of its line; such a command is never sent.
    bool isWellFormed() const;
    // Commands whose name starts with set_/vfo_op change the rig; the rest only read it.
    bool changesRig() const;

private:
    RigctlCommand(QString name, QStringList args, bool takesVfo, bool extended = true);

    QString m_name;
    QStringList m_args;
    bool m_takesVfo = true;
    bool m_extended = true;
};

// The one persistent TCP connection to rigctld. Commands go out one at a time and the next is
// sent only when the previous one is answered, so rigctld never sees more than one outstanding
// line from us. A command is sent at most once: if the connection breaks or rigctld stays silent,
// every command not yet answered is reported as lost and is never resent.
class RigctlClient : public QObject
{
    Q_OBJECT
public:
    struct Record
    {
        QString key; // empty for a bare value
        QString value;
    };

    struct Reply
    {
        bool answered = false; // rigctld finished the reply with RPRT
        int code = 0;          // the RPRT value, 0 for success
        QList<Record> records;
        QString failure; // why there is no answer, when !answered

        bool ok() const { return answered && code == 0; }
        QString value(int index) const;
        QString value(QLatin1String key) const;
    };
    using Callback = std::function<void(const Reply &)>;

    // Requests made for a Rigbus client go ahead of the poll queue.
    enum class Queue { Request, Poll };
    enum class State { Closed, Connecting, Handshake, Ready };

    explicit RigctlClient(QObject *parent = nullptr);
    ~RigctlClient() override;

    void setRequestTimeout(int ms) { m_requestTimeoutMs = ms; }
    // One connection attempt; ready() or closed() follows.
    void open(const QString &host, quint16 port);
    void close(const QString &reason = QString());

    State state() const { return m_state; }
    bool isReady() const { return m_state == State::Ready; }
    bool vfoMode() const { return m_vfoMode; }

    // Queues a command; false (and the callback is never called) when not ready, when the command
    // is malformed or when the queue is full. A command queued with a slot replaces a queued,
    // not yet sent command of the same slot, whose callback is then told it was superseded.
    bool send(const RigctlCommand &command, Callback callback, Queue queue = Queue::Request,
              const QString &slot = QString());
    int pending() const;
    // How many Request-queue commands have gone out on this connection: a poll that sees this
    // move while it runs knows a request may have landed between its questions.
    quint64 requestsSent() const { return m_requestsSent; }

signals:
    void ready();
    // After a failed open() or a ready connection that went away.
    void closed(const QString &reason);

private:
    struct Entry
    {
        RigctlCommand command;
        Callback callback;
        QString slot;
    };

    void onConnected();
    void onReadyRead();
    void onSocketError();
    void onTimeout();
    bool handleLine(const QString &line);
    void pump();
    void fail(const QString &reason);

    QTcpSocket m_socket;
    QTimer m_timer;
    QByteArray m_buffer;
    State m_state = State::Closed;
    bool m_vfoMode = false;
    int m_requestTimeoutMs = 10000;
    std::deque<Entry> m_requests;
    std::deque<Entry> m_polls;
    std::optional<Entry> m_current;
    Reply m_reply;
    bool m_echoSeen = false;
    quint64 m_requestsSent = 0;
};
